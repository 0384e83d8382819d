#pragma once

// Where a client's requests go: its bus, identity, connection and time-out.

#include <memory>
#include <string>
#include <vector>

#include "platform/bus/ConnectionHolder.h"
#include "platform/bus/ConnectionSettings.h"
#include "platform/bus/MessageClient.h"
#include "zeroconfig/Client.h"

namespace ORVA::ZeroConfig {

class ClientBus {
 public:
  // The static calls' bus, never destroyed: the endpoints and inbox prefix
  // of the environment, read at each send, through the process's shared
  // connection.
  static const std::shared_ptr<ClientBus>& Environment();

  // A bus like Environment()'s.
  ClientBus();
  // A client's: everything from `options` (the environment only for what
  // they leave empty, read now), through a connection of its own.
  explicit ClientBus(const ClientOptions& options);
  ClientBus(const ClientBus&) = delete;
  ClientBus& operator=(const ClientBus&) = delete;
  ~ClientBus();

  // A message client for one send under the bus's identity.
  std::unique_ptr<ServiceBus::Controller::MessageClient> NewMessageClient() const;

  // The time-out of a send starting now, in milliseconds.
  int TimeOutMs() const;

  // True for a client's bus, false for the static calls'.
  bool IsHeld() const { return holder_ != nullptr; }
  // The endpoints a send starting now dials.
  std::vector<std::string> Endpoints() const;
  // Names the inbox prefix of a send starting now when the service would
  // not answer it; empty when it would.
  std::string PrefixRefusal() const;
  // The connection for a send of the bus's identity to `endpoints`, as
  // Endpoints() gave them, that must end by `deadline` (see
  // ConnectionHolder::Borrow): the one way the library's operations get a
  // connection. The static calls' bus lends the process's shared
  // connection under the inbox prefix of the environment; a client's bus,
  // whose endpoints never change, its own connection.
  std::shared_ptr<ServiceBus::Controller::BusConnection> Borrow(
      const std::vector<std::string>& endpoints,
      ServiceBus::Controller::BusConnection::Deadline deadline,
      ServiceBus::Controller::SendStatus& failure) const;

 private:
  const std::chrono::milliseconds timeout_{0};
  // Null for the static calls' bus, which follows the environment.
  const std::unique_ptr<ServiceBus::Controller::ConnectionHolder> holder_;
  const ServiceBus::Controller::ConnectionSettings settings_{};
  const std::string prefix_refusal_;
};

}  // namespace ORVA::ZeroConfig
