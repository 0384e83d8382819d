#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "zeroconfig/ServiceNode.h"

namespace ORVA::ZeroConfig {

// Announces one node to the ZeroConfig service's live registry for as long
// as the object lives: the node is listed, and online, in the answers to
// queries for its type while the announcement is renewed.
//
// Unlike the four operations of ZeroConfig, an Announcement keeps a thread
// and a bus connection of its own while it lives. The thread announces at
// once, renews every third of the TTL, reconnects when it loses the bus
// (trying again every second, or every third of the TTL when that is
// shorter) and stops at a refusal, which no retry would change. The bus is
// the one the operations use (nats://127.0.0.1:53053 unless ORVA_BUS_URL
// names others), and every request takes at most
// ORVA::ServiceBus::Controller::Client::gDefMSTimeOut milliseconds; both are
// read once, when the object is constructed.
//
// The node's ServiceType and ServiceName name it; DisplayText, HostName,
// IPAddress and TCPPort go as they are; JSON, when not empty, must be JSON
// text, the node's "Message"; IsLocal and IsOnline are the service's to set.
// Text is UTF-8. The service refuses what it cannot take, with its reason:
// an empty type or name, text out of its bounds, broken JSON, a TTL outside
// 1 to 3600 s, a node of its nodes file, a full registry.
//
// The object is move-only; its methods may be called from any thread.
class Announcement {
 public:
  // Where the announcement stands.
  enum class State {
    Pending,    // the first announcement has not been answered yet
    Announced,  // the service took the last announcement
    Refused,    // the service refused it; reason() tells why, nothing is retried
    Retrying,   // no bus, no service or no answer; reason() tells which
    Withdrawn,  // moved from: this object announces nothing
  };

  // Starts announcing `node` with `ttl`, which is sent in whole seconds;
  // returns at once.
  explicit Announcement(ServiceNode node, std::chrono::seconds ttl = std::chrono::seconds(10));
  Announcement(Announcement&& other) noexcept;
  Announcement& operator=(Announcement&& other) noexcept;
  Announcement(const Announcement&) = delete;
  Announcement& operator=(const Announcement&) = delete;
  // Stops renewing and withdraws the node, waiting for the service's answer:
  // at most twice the bus time-out (a renewal under way, then the withdrawal).
  ~Announcement();

  State state() const;
  // Why the announcement was refused or is being retried; empty otherwise.
  std::string reason() const;

  // Waits until the first announcement has been answered (or has failed),
  // at most `timeout`, and returns the state then.
  State WaitForAnswer(std::chrono::milliseconds timeout) const;

 private:
  class Registration;
  std::unique_ptr<Registration> registration_;
};

}  // namespace ORVA::ZeroConfig
