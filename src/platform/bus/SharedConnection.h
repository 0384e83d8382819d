#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/bus/BusConnection.h"
#include "platform/bus/ConnectionHolder.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

// The process's one bus connection, lent to every send of every client that
// follows the environment: a ConnectionHolder for the settings in force at
// each send (one endpoint list, one source identity and the inbox prefix of
// ORVA_BUS_INBOX_PREFIX), under the connection's default name. The holder
// stays until the process ends and is never destroyed at exit, so that a send
// still running on another thread cannot lose its connection.
class SharedConnection {
 public:
  static ConnectionHolder& Holder();

  // The connection to `endpoints` under `source_id` for a send that must end
  // by `deadline`: the one in use, or one dialed now. Null when none could be
  // had by then; `failure` then says why (NoBus, TimedOut or Failed).
  static std::shared_ptr<BusConnection> Borrow(const std::vector<std::string>& endpoints,
                                               const std::string& source_id,
                                               BusConnection::Deadline deadline,
                                               SendStatus& failure);
};

}  // namespace ORVA::ServiceBus::Controller
