#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchConnection.h"
#include "protocol/BusProtocol.h"

namespace zeroconfig::bench {

// What bench_registry_writes and its announcer processes share: each
// announcer renews ten nodes of its own in turn, so that after the first
// round every write is a renewal, as in a steady deployment.
inline constexpr int kNodesPerAnnouncer = 10;
inline constexpr char kAccepted[] = R"({"Accepted":true})";

inline std::string AnnouncementOf(int announcer, int node) {
  return nlohmann::json{
      {"ServiceType", "orva,Writes-" + std::to_string(announcer % 16)},
      {"ServiceName", "w-" + std::to_string(announcer) + "-" + std::to_string(node)},
      {"HostName", "w.example"},
      {"TCPPort", 7000 + node},
      {"TTL", 600}}
      .dump();
}

// Announces the round's node of `announcer` over `connection`: whether it
// was accepted.
inline bool AnnounceRound(const BenchConnection& connection, int announcer, int round) {
  return connection.Request(ORVA::ZeroConfig::kAnnounceSubject,
                            AnnouncementOf(announcer, round % kNodesPerAnnouncer)) == kAccepted;
}

// Calls `write(round)` for round 0, 1, ... until `end`, each call timed:
// adds the times in microseconds to `latencies_us` under `mutex`, and counts
// the calls that returned false in `refused`.
template <typename Write>
void TimedRounds(std::chrono::steady_clock::time_point end, const Write& write, std::mutex& mutex,
                 std::vector<double>& latencies_us, std::atomic<long>& refused) {
  std::vector<double> mine;
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (!write(round)) ++refused;
    mine.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  const std::lock_guard<std::mutex> lock(mutex);
  latencies_us.insert(latencies_us.end(), mine.begin(), mine.end());
}

}  // namespace zeroconfig::bench
