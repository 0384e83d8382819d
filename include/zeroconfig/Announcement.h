#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "zeroconfig/Client.h"
#include "zeroconfig/Export.h"
#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

// Announces one node to the ZeroConfig service's live registry for as long
// as the object lives: the node is listed, and online, in the answers to
// queries for its type while the announcement is renewed.
//
// Every Announcement of a process rides on the process's one announcer: a
// single thread, started by the first Announcement and kept until the
// process ends, and the bus connection the operations share, whatever the
// number of objects. The announcer announces each node at once, renews it
// every third of its TTL, retries every second (or every third of the TTL
// when that is shorter) after no bus, no service or no answer, dials the
// bus again after losing it, and stops at a refusal, which no retry would
// change. Requests travel without waiting for each other's answers, so
// renewals that fall due together leave together, and a node whose service
// answers late, or whose bus is slow to reach, holds up no other node. The
// bus is the one the operations use (nats://127.0.0.1:53053 unless
// ORVA_BUS_URL names others), and every request takes at most
// ORVA::ServiceBus::Controller::Client::gDefMSTimeOut milliseconds; both are
// read once, when the object is constructed. The constructor throws
// std::system_error when the first Announcement cannot start the thread, and
// then nothing is announced.
//
// The announcer is never destroyed, so an Announcement destroyed at exit
// (a static one, say) still withdraws its node: its destructor returns once
// the server has the withdrawal. A child process made by
// fork() has no part in its parent's announcements: there an inherited
// Announcement reports Withdrawn, renews nothing, and its destructor returns
// at once without withdrawing the node, which stays its parent's. A child
// may announce nodes of its own, which get an announcer of the child's.
//
// The node's ServiceType and ServiceName name it; DisplayText, HostName,
// IPAddress and TCPPort go as they are; JSON, when not empty, must be JSON
// text, the node's "Message"; IsLocal and IsOnline are the service's to set.
// Text is UTF-8. A TCPPort outside 0 to 65535, a text holding a NUL
// character and a node whose announcement would exceed the 8192 bytes the
// service takes are refused at once, before anything is sent: the state is
// Refused, the reason names the fault. The
// service refuses what it cannot take, with its reason:
// an empty type or name, text out of its bounds, broken JSON, a TTL outside
// 1 to 3600 s, a node of its nodes file, a full registry, and a node of the
// same type and name that another announcer keeps online ("the name is
// taken"). Each object announces under an owner token of its own, made at
// random and never shown: while the node is online only this object may
// renew or withdraw it; once it is offline another owner may take it.
//
// The object is move-only; its methods may be called from any thread.
class ZEROCONFIG_EXPORT Announcement {
 public:
  // Where the announcement stands.
  enum class State {
    Pending,    // the first announcement has not been answered yet
    Announced,  // the service took the last announcement
    Refused,    // the service refused it; reason() tells why, nothing is retried
    Retrying,   // no bus, no service or no answer, or renewals fell behind the TTL
                // (the service may show the node offline); reason() tells which
    Withdrawn,  // moved from, or inherited by a forked child: this object announces nothing
  };

  // Starts announcing `node` with `ttl`, which is sent in whole seconds;
  // returns at once. Throws std::system_error when the system gives no
  // random bytes for the owner token (nothing is announced then).
  explicit Announcement(ServiceNode node, std::chrono::seconds ttl = std::chrono::seconds(10));
  // The same on `client`'s bus, under its time-out (read once, now). The
  // announcement keeps what it needs of the client: it may outlive the
  // client, and then goes on on the client's connection, which closes once
  // the last announcement and watch made through the client have gone
  // (their withdrawals written).
  Announcement(Client& client, ServiceNode node,
               std::chrono::seconds ttl = std::chrono::seconds(10));
  Announcement(Announcement&& other) noexcept;
  Announcement& operator=(Announcement&& other) noexcept;
  Announcement(const Announcement&) = delete;
  Announcement& operator=(const Announcement&) = delete;
  // Stops renewing and hands the node's withdrawal to the announcer; returns
  // once the withdrawal is written to the bus connection and flushed to the
  // server, without waiting for the service's answer: at most the bus
  // time-out, twice when a renewal is under way (whose answer comes first,
  // so that the withdrawal never overtakes it). A query made right after may
  // still list the node for as long as the service takes to remove it.
  // Without a bus connection it returns at once: the announcer sends the
  // withdrawal if it connects within the bus time-out, else the node goes
  // offline when its TTL runs out. A withdrawal answered "try again", or not
  // answered, is sent again every second (every third of the TTL when that
  // is shorter) until the TTL has run out.
  // An Announcement of the same type and name made right after waits for
  // this withdrawal's answer before it announces, so it is neither refused
  // as taken by this node nor withdrawn with it.
  ~Announcement();

  State state() const;
  // Why the announcement was refused or is being retried; empty otherwise.
  std::string reason() const;

  // Waits until the first announcement has been answered (or has failed),
  // at most `timeout`, and returns the state then.
  State WaitForAnswer(std::chrono::milliseconds timeout) const;

 private:
  class Registration;
  // Announces on `bus`, the static calls' when null.
  Announcement(std::shared_ptr<ClientBus> bus, ServiceNode node, std::chrono::seconds ttl);

  std::unique_ptr<Registration> registration_;
};

}  // namespace ORVA::ZeroConfig
