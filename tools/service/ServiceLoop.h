#pragma once

#include "Catalog.h"
#include "FileDescriptor.h"
#include "Log.h"
#include "ServiceConnection.h"

namespace zeroconfig::service {

// The service's main loop. SIGHUP reloads the catalog (a broken file keeps
// the current list); SIGINT and SIGTERM drain the bus connection, so the
// requests already taken are answered, and end the loop once it has closed.
//
// Writes of the registry still waiting in their lanes when the drain's
// deadline passes, or every one of them when the bus is gone at the
// signal, run after the connection has closed: the bucket may still take
// them, but no answer reaches the announcer (each gets a warning in the
// log). The announcer's request times out and it sends it again, to
// another instance or to this one restarted; an announcement sent again
// ends as the first would have, a withdrawal sent again may find the node
// already gone ("not announced").
class ServiceLoop {
 public:
  // Blocks SIGHUP, SIGINT and SIGTERM in the calling thread, so that threads
  // started afterwards inherit the mask and the loop alone takes them.
  // Construct it before anything starts a thread. Throws std::system_error.
  ServiceLoop();

  // Wakes the loop: the bus connection has closed. Safe from any thread.
  void NotifyClosed() const noexcept;

  // What the service does as the loop moves on.
  class Stages {
   public:
    // Just before the drain starts.
    virtual void BeforeDrain() = 0;
    // Once the drain has handled every request taken, before the connection
    // closes (see ServiceConnection::Drain).
    virtual void BeforeClose(ServiceConnection::Deadline deadline) = 0;
    // After each reload of the catalog that took.
    virtual void AfterReload() = 0;

   protected:
    ~Stages() = default;
  };

  // Runs until the connection has closed, telling `stages` as it goes.
  // Returns 0 when it closed after a drain that a signal asked for, 1 when
  // it closed by itself.
  int Run(Catalog& catalog, ServiceConnection& bus, const Log& log, Stages& stages) const;

 private:
  tools::FileDescriptor signals_;
  tools::FileDescriptor closed_read_;
  tools::FileDescriptor closed_write_;
};

}  // namespace zeroconfig::service
