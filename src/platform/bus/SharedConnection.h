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
};

}  // namespace ORVA::ServiceBus::Controller
