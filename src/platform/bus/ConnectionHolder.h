#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/bus/BusConnection.h"
#include "platform/bus/ConnectionSettings.h"
#include "servicebus/Client.h"

namespace ORVA::ServiceBus::Controller {

struct PendingDial;

// One bus connection, lent to every send that asks for it.
//
// It belongs to one ConnectionSettings value. A send under other settings
// replaces it; the connection it replaces closes as soon as no send uses it
// any more. A connection that has been lost is never lent again: the next
// send dials a new one, once, within its own time-out (there is no
// reconnecting in the background). Sends that arrive while one of them dials
// wait for that dial, never past their own deadline. Any number of threads
// may borrow at once; the holder must outlive every Borrow call.
//
// A child process made by fork() never touches the connection its parent
// held, whose threads it does not have: its first send dials one of its own,
// and the inherited connection is kept, unused, until the child ends.
// Destroying the holder closes its connection once no send uses it.
class ConnectionHolder {
 public:
  using Deadline = BusConnection::Deadline;

  ConnectionHolder();
  ConnectionHolder(const ConnectionHolder&) = delete;
  ConnectionHolder& operator=(const ConnectionHolder&) = delete;
  ~ConnectionHolder();

  // The connection for `settings` for a send that must end by `deadline`:
  // the one in use, or one dialed now. Null when none could be had by then;
  // `failure` then says why (see BusConnection::Open).
  std::shared_ptr<BusConnection> Borrow(const ConnectionSettings& settings, Deadline deadline,
                                        SendStatus& failure);

 private:
  friend class LiveHolders;

  // Ends `dial` with `connection` (null when it failed), which becomes the
  // one lent when the dial is still the one under way. Under the lock.
  void Finish(PendingDial& dial, std::shared_ptr<BusConnection> connection);

  // In a child process, keeps the parent's connection and dial out of use
  // for good: they are never lent, closed or destroyed here. Under the lock.
  void SetAsideInherited();

  std::mutex mutex_;
  ConnectionSettings settings_;
  std::shared_ptr<BusConnection> connection_;
  std::shared_ptr<PendingDial> dial_;
  bool forked_ = false;  // set in a child, before its first send
};

}  // namespace ORVA::ServiceBus::Controller
