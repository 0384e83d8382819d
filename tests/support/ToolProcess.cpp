/*
 * Forks and executes a program whose stdout and stderr go into two pipes, each drained by its own
 * thread into a string guarded by mutex_, so the child does not stall on a full pipe while the
 * test waits. Wait reaps the child, stores the result in status_ and joins the readers. A negative
 * status_ means the child is not reaped yet; Signal and the destructor signal pid_ only then,
 * because a reaped id can pass to another process.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

extern char** environ;

namespace zeroconfig::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The child's environment: the test's own with `changes` applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  // Without an equals sign find gives npos and the whole entry is the name, so "A=1" and "A" both
  // replace an inherited A.
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool changed = false;
    for (const std::string& change : changes) changed = changed || name_of(change) == name_of(text);
    if (!changed) result.push_back(text);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

// The pointers lead into `texts`, which must stay alive and unchanged until execve; the closing
// null ends the list for it.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  std::vector<std::string> argv_texts = {program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = ChildEnvironment(environment);
  // Built before the fork, since allocating memory in the child is not async-signal-safe.
  const std::vector<char*> argv = Pointers(argv_texts);
  const std::vector<char*> envp = Pointers(env_texts);

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC closes these descriptors at exec, while the copies dup2 makes on stdout and stderr
  // stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    ThrowErrno("pipe2");
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails, so a program that cannot be started shows up as exit status
    // 127 from Wait, not as an exception.
    _exit(127);
  }
  // The parent must drop its write ends, or the readers would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_reader_ = std::thread([this, fd = out_pipe[0]] { Collect(fd, out_); });
  err_reader_ = std::thread([this, fd = err_pipe[0]] { Collect(fd, err_); });
}

ToolProcess::~ToolProcess() {
  if (status_ < 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  JoinReaders();
}

void ToolProcess::JoinReaders() {
  // The joinable checks let the destructor call this again after Wait has already joined.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ToolProcess::Collect(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    // Read outside the lock, so Stdout and Stderr stay usable while the child is quiet.
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const std::lock_guard<std::mutex> lock(mutex_);
    into.append(chunk, static_cast<std::size_t>(count));
    changed_.notify_all();
  }
  close(fd);
}

void ToolProcess::Signal(int signal) const {
  if (status_ < 0) kill(pid_, signal);
}

int ToolProcess::Wait(int timeout_ms) {
  if (status_ >= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // WNOHANG makes this a poll every 5 ms, which is what lets the deadline be checked.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) ThrowErrno("waitpid");
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An exit with 4 gives 4; a child killed by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The output is complete once the child has gone (unless it left
  // grandchildren holding the pipes, which the project's programs do not).
  JoinReaders();
  return status_;
}

bool ToolProcess::WaitForStderr(const std::string& text, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Searches everything captured so far, so text split over two reads or written before the call
  // is found too.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return err_.find(text) != std::string::npos; });
}

std::string ToolProcess::Stdout() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ToolProcess::Stderr() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

ToolProcess::Result ToolProcess::Run(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment) {
  ToolProcess process(program, arguments, environment);
  Result result;
  // Wait comes first because it joins the readers, which makes both outputs complete.
  result.status = process.Wait();
  result.out = process.Stdout();
  result.err = process.Stderr();
  return result;
}

}  // namespace zeroconfig::testing
