#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeroconfig::testing {

// One of the project's programs run as a child process of a test, with its
// stdout and stderr captured. The child dies with the test process; the
// destructor kills it (SIGKILL, by its process id) when it still runs.
class ToolProcess {
 public:
  // Starts `program` with `arguments`. Each entry of `environment` is
  // "NAME=value", which sets NAME for the child, or "NAME", which removes it;
  // everything else the child inherits. Throws std::system_error.
  ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {});
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess();

  pid_t pid() const noexcept { return pid_; }

  // Sends `signal` to the child while it runs.
  void Signal(int signal) const;

  // Waits for the child to end, at most `timeout_ms` (then kills it), and
  // returns its exit status, or 128 + the signal that ended it.
  int Wait(int timeout_ms = 30000);

  // Waits until the child's stderr holds `text`, at most `timeout_ms`;
  // true when it does.
  bool WaitForStderr(const std::string& text, int timeout_ms = 10000) const;

  // What the child wrote so far.
  std::string Stdout() const;
  std::string Stderr() const;

  // Runs `program` to its end and gives what it did.
  struct Result {
    int status = -1;
    std::string out;
    std::string err;
  };
  static Result Run(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {});

 private:
  void Collect(int fd, std::string& into);
  void JoinReaders();

  pid_t pid_ = 0;
  int status_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace zeroconfig::testing
