// A program that watches a service type across fork(), on the bus that
// ORVA_BUS_URL names.
//
// The parent watches orva,Silbo and, once in sync, forks. The child checks
// that its inherited watch calls no handler, destroys it, starts a watch of
// its own and announces "probe-child", which its watch must report, then
// withdraws it and exits; its exit status says what failed. The parent
// waits for the child (at most 30 s), prints "child <status>", then, once
// its own watch has reported the withdrawal, the events it saw of
// "probe-child" ("parent saw Added Removed").
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/WatchRecorder.h"
#include "zeroconfig/Announcement.h"
#include "zeroconfig/Watch.h"

namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::Watch;
using ORVA::ZeroConfig::WatchEvent;
using Clock = std::chrono::steady_clock;

constexpr char kType[] = "orva,Silbo";
constexpr char kChildNode[] = "probe-child";

// What a watch reported of kChildNode, whether it got in sync, and in which
// process its handler last ran.
class Events {
 public:
  Watch::Handler Handler() {
    return [this](WatchEvent event, const ServiceNode& node) {
      const std::lock_guard lock(mutex_);
      last_caller_ = getpid();
      if (event == WatchEvent::InSync) in_sync_ = true;
      if (node.ServiceName == kChildNode) seen_.push_back(event);
      changed_.notify_all();
    };
  }

  // Waits at most `limit` until `done` holds of the events.
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(in_sync_, seen_); });
  }

  pid_t LastCaller() {
    const std::lock_guard lock(mutex_);
    return last_caller_;
  }

  std::vector<WatchEvent> Seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool in_sync_ = false;
  std::vector<WatchEvent> seen_;
  pid_t last_caller_ = 0;
};

bool Has(const std::vector<WatchEvent>& seen, WatchEvent event) {
  for (const WatchEvent each : seen) {
    if (each == event) return true;
  }
  return false;
}

// The child's part; its exit status says what failed.
int InChild(std::optional<Watch>& inherited, Events& inherited_events) {
  Events own_events;
  std::optional<Watch> own;
  own.emplace(kType, own_events.Handler());
  if (!own_events.WaitUntil([](bool in_sync, const auto&) { return in_sync; }, 20s)) return 10;
  ServiceNode node;
  node.ServiceType = kType;
  node.ServiceName = kChildNode;
  node.TCPPort = 7900;
  std::optional<Announcement> announced;
  announced.emplace(node, std::chrono::seconds(30));
  if (announced->WaitForAnswer(10s) != Announcement::State::Announced) return 11;
  if (!own_events.WaitUntil([](bool, const auto& seen) { return Has(seen, WatchEvent::Added); },
                            20s)) {
    return 12;
  }
  if (inherited_events.LastCaller() == getpid()) return 13;
  const auto destroying = Clock::now();
  inherited.reset();
  if (Clock::now() - destroying > 1s) return 14;
  announced.reset();
  if (!own_events.WaitUntil([](bool, const auto& seen) { return Has(seen, WatchEvent::Removed); },
                            20s)) {
    return 15;
  }
  if (inherited_events.LastCaller() == getpid()) return 13;
  return 0;
}

}  // namespace

int main() {
  Events events;
  std::optional<Watch> watch;
  watch.emplace(kType, events.Handler());
  if (!events.WaitUntil([](bool in_sync, const auto&) { return in_sync; }, 20s)) return 1;

  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) std::exit(InChild(watch, events));

  const auto give_up = Clock::now() + 30s;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > give_up) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      std::cout << "child hung" << std::endl;
      return 0;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::cout << "child " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
            << std::endl;
  events.WaitUntil([](bool, const auto& seen) { return Has(seen, WatchEvent::Removed); }, 20s);
  std::cout << "parent saw";
  for (const WatchEvent event : events.Seen())
    std::cout << ' ' << zeroconfig::testing::NameOf(event);
  std::cout << std::endl;
  return 0;
}
