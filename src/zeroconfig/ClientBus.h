#pragma once

// Where a client's requests go: its bus, identity, connection and time-out.

#include <memory>

#include "platform/bus/ConnectionHolder.h"
#include "platform/bus/ConnectionSettings.h"
#include "platform/bus/MessageClient.h"
#include "zeroconfig/Client.h"

namespace ORVA::ZeroConfig {

class ClientBus {
 public:
  // The static calls': the endpoints and inbox prefix of the environment,
  // read at each send, through the process's shared connection.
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

 private:
  const std::chrono::milliseconds timeout_{0};
  // Null for the static calls' bus, which follows the environment.
  const std::unique_ptr<ServiceBus::Controller::ConnectionHolder> holder_;
  const ServiceBus::Controller::ConnectionSettings settings_;
  const std::string prefix_refusal_;
};

}  // namespace ORVA::ZeroConfig
