/*
 * Brings signals and the end of the bus connection to one thread as readable descriptors, so that
 * reloads, the drain and the exit status need no signal handler. The constructor blocks the
 * signals and opens a signalfd and a pipe; Run polls both, and NotifyClosed makes the pipe
 * readable from another thread. A stop signal only starts the drain: the loop goes on until the
 * pipe reports the close.
 */
#include "ServiceLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "ServiceManager.h"
#include "Text.h"

namespace zeroconfig::service {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ServiceLoop::ServiceLoop() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGHUP);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  // A signal must be blocked to wait in the signalfd; unblocked, its default action would end the
  // process. pthread_sigmask returns its error and leaves errno alone, hence no ThrowErrno here.
  if (const int error = pthread_sigmask(SIG_BLOCK, &mask, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block signals");
  }
  signals_ = tools::FileDescriptor(signalfd(-1, &mask, SFD_CLOEXEC));
  if (!signals_.valid()) ThrowErrno("cannot take signals");
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("cannot create a pipe");
  closed_read_ = tools::FileDescriptor(pipe_ends[0]);
  closed_write_ = tools::FileDescriptor(pipe_ends[1]);
}

void ServiceLoop::NotifyClosed() const noexcept {
  const char byte = 0;
  // A full pipe already holds the news.
  [[maybe_unused]] const ssize_t written = ::write(closed_write_.get(), &byte, 1);
}

int ServiceLoop::Run(Catalog& catalog, ServiceConnection& bus, const Log& log,
                     Stages& stages) const {
  pollfd events[2] = {{signals_.get(), POLLIN, 0}, {closed_read_.get(), POLLIN, 0}};
  bool draining = false;
  for (;;) {
    if (poll(events, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot wait for events");
    }
    // The close is looked at before the signal, so when both are ready at once outside a drain,
    // the result is 1.
    if (events[1].revents != 0) {
      if (!draining) log.Warning("the bus connection closed");
      return draining ? 0 : 1;
    }
    if ((events[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo signal{};
    if (::read(signals_.get(), &signal, sizeof signal) != sizeof signal) continue;
    if (signal.ssi_signo == SIGHUP) {
      try {
        const std::size_t count = catalog.Reload();
        log.Event("reloaded " + NodeCount(count) + " from " + tools::Printable(catalog.path()));
        stages.AfterReload();
      } catch (const NodesFileError& error) {
        log.Warning(std::string("reload failed, keeping the current nodes: ") +
                    tools::Printable(error.what()));
      } catch (const std::bad_alloc&) {
        log.Warning("reload failed, keeping the current nodes: not enough memory");
      }
    } else if (!draining) {
      log.Event("draining");
      draining = true;
      if (const std::error_code error = NotifyServiceManager("STOPPING=1")) {
        log.Warning("cannot tell the service manager that the service stops: " + error.message());
      }
      stages.BeforeDrain();
      bus.Drain([&stages](ServiceConnection::Deadline deadline) { stages.BeforeClose(deadline); });
    }
  }
}

}  // namespace zeroconfig::service
