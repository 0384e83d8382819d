#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/DString.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/ClientBus.h"

namespace ORVA::ZeroConfig {

// The process's one announcer, which every Announcement rides on: a single
// thread announces, renews and withdraws every node, over the connection its
// bus lends (the process's shared one per endpoint list in use, or a
// client's), and requests travel through that connection's one inbox
// without waiting for each other's answers, so renewals that fall due
// together leave together.
//
// Each node is announced at once, renewed every third of its TTL and retried
// every second (or every third of the TTL when that is shorter) after no bus,
// no service, no answer or a refusal for the moment; a refusal stops it. At
// most kRequestsInFlight announcements await their answers on one
// connection; the others wait their turn, so that each request's time-out
// runs from when it leaves. Withdrawals take no turn: they leave at once. A connection is dialed on
// a short-lived thread of its own, so a bus that is slow to reach holds up only the nodes bound for
// it.
//
// The announcer, its thread and what it holds are never destroyed: an
// Announcement destroyed at exit still withdraws its node. A child made by
// fork() has none of its parent's announcer: the nodes it inherits are
// neither renewed nor withdrawn there (their announcements report
// Withdrawn, and destroying them returns at once), and a node it announces
// itself starts an announcer of its own.
class Announcer {
 public:
  using State = Announcement::State;

  // What announcing a node sends, and to where: read once, when its
  // Announcement is made.
  struct Order {
    // A hash of the node's type and name: a node announced while an earlier
    // one of the same key is being withdrawn waits for that withdrawal's
    // answer (one that merely shares the hash waits as well, harmlessly).
    std::size_t name_key;
    DString announcement;
    DString withdrawal;
    std::chrono::seconds ttl;
    std::vector<std::string> endpoints;
    std::chrono::milliseconds time_out;
    // When not empty, the node is refused at once with this reason and
    // nothing is sent.
    std::string refusal;
  };

  // One announced node, shared by its Announcement and the announcer.
  struct Node;

  // The most requests awaiting their answers on one connection.
  static constexpr std::size_t kRequestsInFlight = 512;

  // Starts announcing on `bus`, or, when it is null, on the process's shared
  // connection to the order's endpoints; the first node of a process starts
  // the thread (std::system_error when it cannot, and then nothing is
  // announced). The announcer keeps `bus` until the last node it carries
  // is done, withdrawal included, then lets it go.
  static std::shared_ptr<Node> Start(Order order, std::shared_ptr<const ClientBus> bus = nullptr);

  // Stops renewing `node` and hands its withdrawal to the announcer, when an
  // announcement of it may have been stored. Returns once the withdrawal is
  // written to the connection and flushed to the server (at most twice the
  // node's time-out: a request under way, which is answered first, then
  // the write and the flush), or at once when the connection is not up;
  // the announcer takes the answer (see Announcement's destructor).
  static void Stop(Node& node);

  static State StateOf(const Node& node);
  static std::string ReasonOf(const Node& node);
  static State WaitForAnswer(const Node& node, std::chrono::milliseconds timeout);
};

}  // namespace ORVA::ZeroConfig
