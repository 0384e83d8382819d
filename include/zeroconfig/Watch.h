#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zeroconfig/Client.h"
#include "zeroconfig/Export.h"
#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/ZeroConfig.h"

namespace ORVA::ZeroConfig {

// What a watch reports.
enum class WatchEvent {
  Present,   // a node known when the watch started (or synced for the first time)
  InSync,    // the nodes reported so far are all the type has; changes follow
  Added,     // a node new to the type
  Changed,   // a node whose fields changed (any of them, IsOnline included)
  Online,    // a node renewed after it went offline; nothing else changed
  Offline,   // a node whose TTL passed without renewal; nothing else changed
  Removed,   // a node withdrawn, expired, or gone from the nodes file
  LostSync,  // the watch lost the service or missed a change, or the service
             // refused its sync (see refusal()); it syncs again
  Refused,   // the bus refused the watch; it follows nothing more (see reason())
};

struct WatchFollower;  // the library's own

// Follows one service type as it changes: first every node of the type as a
// query would list it (Present), then InSync, then each change as it happens.
// After InSync the nodes reported equal what a query would answer, each
// change comes once, and the events of one node come in order. When the bus
// connection is lost, the service goes away (no beat for three seconds) or
// a change was missed, the watch reports LostSync, syncs again by itself
// and reports only the differences (as Added, Changed, Online, Offline,
// Removed), then InSync. Before its first InSync it reports nothing but
// Present events (or LostSync or Refused, below). IsLocal of an announced
// node is true when its host is this machine's (letters compared without
// case); a file node keeps the file's.
//
// A sync larger than one bus message comes in parts, as a query's answer
// does. When the service refuses the sync as too large (a service that sends
// no parts, or more than an answer in parts may hold), the watch reports
// LostSync, once, also before its first InSync, and refusal() is
// AnswerTooLarge with reason() saying how large; it asks again every 10 s
// and, once the nodes fit, syncs as above.
//
// What the bus refuses a watch, no retry would change: a refused login, or
// a refused subscription (to its type's changes, the beats or its inbox) or
// publication (of its sync request), ends it at once with one Refused
// event, after which its handler is not called again; refusal() and
// reason() then tell what was refused. Any other trouble of the bus it
// rides out as above.
//
// The handler receives the event and the node (its state after the change;
// for Removed the last state known; an empty node for InSync, LostSync and
// Refused), valid during the call. Handlers of every watch of the process run
// on one thread of the library, one at a time; they should return soon, since
// the others wait. A handler may create and destroy watches, its own
// included; it must not throw (an exception ends the process).
//
// Every watch of the process shares the process's bus connection (the one
// the queries use: nats://127.0.0.1:53053 unless ORVA_BUS_URL names others,
// each sync waiting at most Client::gDefMSTimeOut milliseconds) and the
// library's one thread for watches, which starts with the first watch and
// ends once none is left; watches of one type share one subscription.
// Watching needs a ZeroConfig service that serves watches.
//
// A child process made by fork() has no part in its parent's watches: there
// an inherited Watch calls no handler and its destructor returns at once.
// A child may start watches of its own, which get a thread of the child's
// and ride on a bus connection of the child's.
//
// Move-only; construction and destruction may happen on any thread.
class ZEROCONFIG_EXPORT Watch {
 public:
  using Handler = std::function<void(WatchEvent, const ServiceNode&)>;

  // Starts following `ServiceType` (UTF-8); returns at once. Events come on
  // the library's thread.
  Watch(std::string_view ServiceType, Handler handler);
  // The same on `client`'s bus, each sync waiting at most its time-out; the
  // watches of one client share a thread and its connection. The watch
  // keeps what it needs of the client: it may outlive the client, and then
  // goes on on the client's connection, which closes once the last watch
  // and announcement made through the client have gone.
  Watch(Client& client, std::string_view ServiceType, Handler handler);
  Watch(Watch&& other) noexcept;
  Watch& operator=(Watch&& other) noexcept;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // Stops the watch: returns once no handler call of it runs or will run
  // (at once when called from its own handler, which then finishes).
  ~Watch();

  // What keeps the watch from following, as its last InSync, LostSync or
  // Refused told (set before the handler's call of it): NotPermitted or
  // NotAuthorized for good once Refused; AnswerTooLarge from a LostSync of a
  // sync the service refused until the next InSync; else Answered (and for
  // a moved-from watch).
  QueryOutcome refusal() const;
  // The same in words ("the bus refused the subscription to
  // \"_INBOX.<token>.*\"", "the bus refused the login", "the service
  // refused to send its answer of 10000 nodes in 2100042 bytes, more than
  // the bus's maximum message size of 1048576 bytes"); empty for Answered.
  std::string reason() const;

 private:
  std::shared_ptr<WatchFollower> follower_;
};

}  // namespace ORVA::ZeroConfig
