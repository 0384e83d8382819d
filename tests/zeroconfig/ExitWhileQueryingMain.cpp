// A program that calls exit(0) while 16 threads query the bus that
// ORVA_BUS_URL names: each thread makes the library's calls that read an
// answer (a query, the service's types, a withdrawal) in a loop, and once
// every one of them has had an answer to its query, main ends the process
// under their feet. It must end with status 0 and print nothing, whatever the
// threads were doing.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "zeroconfig/ServiceAdministration.h"
#include "zeroconfig/ZeroConfig.h"

namespace {

using ORVA::ZeroConfig::ServiceAdministration;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;

constexpr int kThreads = 16;

std::atomic<int> answered_threads{0};

void QueryForever() {
  bool counted = false;
  while (true) {
    std::vector<ServiceNode> nodes;
    if (ZeroConfig::Query("orva,Kelvo", nodes) > 0 && !counted) {
      counted = true;
      ++answered_threads;
    }
    ServiceAdministration::ServiceTypes();
    ServiceAdministration::Withdraw("orva,Kelvo", "Kelvo-1");
  }
}

}  // namespace

int main() {
  for (int i = 0; i < kThreads; ++i) std::thread(QueryForever).detach();
  while (answered_threads.load() < kThreads) std::this_thread::yield();
  std::exit(0);
}
