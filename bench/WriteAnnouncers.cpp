// One process of bench_registry_writes's announcers, so that many
// announcers are spread over several processes rather than threads of one:
//   bench_write_announcers URL FIRST COUNT SECONDS
// runs announcers FIRST to FIRST + COUNT - 1, each on a thread with a kept
// connection of its own, for SECONDS once all are connected, and prints the
// time of each write in microseconds, one a line, then "refused N".
#include <atomic>
#include <barrier>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WriteRounds.h"

int main(int argc, char** argv) {
  using zeroconfig::bench::BenchConnection;
  if (argc != 5) {
    std::cerr << "usage: bench_write_announcers URL FIRST COUNT SECONDS\n";
    return 2;
  }
  const std::string url = argv[1];
  const int first = std::stoi(argv[2]);
  const int count = std::stoi(argv[3]);
  const auto span = std::chrono::seconds(std::stoi(argv[4]));
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<long> refused{0};
  std::atomic<std::chrono::steady_clock::time_point> end{};
  std::barrier connected(count, [&]() noexcept { end = std::chrono::steady_clock::now() + span; });
  std::vector<std::thread> threads;
  for (int announcer = first; announcer < first + count; ++announcer) {
    threads.emplace_back([&, announcer] {
      const BenchConnection connection(url);
      connected.arrive_and_wait();
      zeroconfig::bench::TimedRounds(
          end.load(),
          [&](int round) { return zeroconfig::bench::AnnounceRound(connection, announcer, round); },
          mutex, latencies, refused);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const double latency : latencies) std::cout << latency << '\n';
  std::cout << "refused " << refused.load() << '\n';
  return 0;
}
