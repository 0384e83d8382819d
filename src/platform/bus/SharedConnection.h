#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/bus/BusConnection.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

// The process's one bus connection, lent to every send of every client.
//
// It belongs to one endpoint list, one source identity and one inbox prefix
// (ORVA_BUS_INBOX_PREFIX, read at each send). A send under another list,
// identity or prefix replaces it; the connection it replaces closes as
// soon as no send uses it any more. A connection that has been lost is never
// lent again: the next send dials a new one, once, within its own time-out
// (there is no reconnecting in the background). Sends that arrive while one
// of them dials wait for that dial, never past their own deadline.
//
// A child process made by fork() never touches its parent's connection,
// whose threads it does not have: its first send dials one of its own. The
// connection stays open until the process ends and is never destroyed at
// exit, so that a send still running on another thread cannot lose it.
class SharedConnection {
 public:
  // The connection to `endpoints` under `source_id` for a send that must end
  // by `deadline`: the one in use, or one dialed now. Null when none could be
  // had by then; `failure` then says why (NoBus, TimedOut or Failed).
  static std::shared_ptr<BusConnection> Borrow(const std::vector<std::string>& endpoints,
                                               const std::string& source_id,
                                               BusConnection::Deadline deadline,
                                               SendStatus& failure);
};

}  // namespace ORVA::ServiceBus::Controller
