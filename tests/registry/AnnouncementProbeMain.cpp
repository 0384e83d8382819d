// A program that holds an Announcement in a static object, for the edges of
// a process, on the bus that ORVA_BUS_URL names.
//
//   exit  announces "probe-static" and returns from main once it is taken,
//         so that exit destroys the Announcement.
//   fork  announces "probe-static", then forks a child that checks its
//         inherited copy, destroys an inherited Announcement, announces
//         "probe-child" of its own and withdraws it, then calls exit, which
//         destroys the inherited static one. The parent waits for the child
//         (at most 20 s), prints its exit status, the state of its own
//         copy and the names a query lists once "probe-child" is gone (or
//         after 10 s: the child's withdrawal is on its way when it ends,
//         not necessarily done).
//
// Prints "announced" once the static node is taken, and exits 1 when it is
// not.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zeroconfig/Announcement.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using namespace std::chrono_literals;
using ORVA::ZeroConfig::Announcement;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;
using Clock = std::chrono::steady_clock;

ServiceNode NodeNamed(const std::string& name) {
  ServiceNode node;
  node.ServiceType = "orva,Drevo";
  node.ServiceName = name;
  node.TCPPort = 7800;
  return node;
}

std::optional<Announcement> held;

// The child's part; its exit status says what failed.
int InChild(std::optional<Announcement>& inherited) {
  if (held->state() != Announcement::State::Withdrawn) return 10;
  if (inherited->state() != Announcement::State::Withdrawn) return 11;
  const auto destroying = Clock::now();
  inherited.reset();
  if (Clock::now() - destroying > 1s) return 12;

  std::optional<Announcement> own;
  own.emplace(NodeNamed("probe-child"), std::chrono::seconds(30));
  if (own->WaitForAnswer(10s) != Announcement::State::Announced) return 13;
  own.reset();
  return 0;
}

int Fork() {
  std::optional<Announcement> inherited;
  inherited.emplace(NodeNamed("probe-inherited"), std::chrono::seconds(30));
  if (inherited->WaitForAnswer(10s) != Announcement::State::Announced) return 1;

  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) std::exit(InChild(inherited));

  const auto give_up = Clock::now() + 20s;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > give_up) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      std::cout << "child hung\n";
      return 0;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::cout << "child " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
            << '\n';
  std::cout << "parent's "
            << (inherited->state() == Announcement::State::Announced ? "announced" : "lost")
            << '\n';
  std::vector<ServiceNode> listed;
  const auto child_gone = Clock::now() + 10s;
  do {
    listed.clear();
    ZeroConfig::Query("orva,Drevo", listed);
    const bool child_listed = std::any_of(listed.begin(), listed.end(), [](const ServiceNode& n) {
      return n.ServiceName == "probe-child";
    });
    if (!child_listed) break;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < child_gone);
  std::cout << "listed";
  for (const ServiceNode& node : listed) std::cout << ' ' << node.ServiceName;
  std::cout << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  held.emplace(NodeNamed("probe-static"), std::chrono::seconds(30));
  if (held->WaitForAnswer(10s) != Announcement::State::Announced) return 1;
  std::cout << "announced" << std::endl;
  if (argc > 1 && std::strcmp(argv[1], "fork") == 0) return Fork();
  return 0;
}
