#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpConnection.h"
#include "support/NatsServer.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"

namespace zeroconfig::bench {

// The etcd server (Debian's etcd-server), a single member started on free
// loopback ports with a data folder of its own on disk, stopped by its
// process id with the object. Its clients speak the v3 HTTP/JSON gateway.
class EtcdServer {
 public:
  static constexpr char kProgram[] = "/usr/bin/etcd";

  // Whether etcd syncs its log to disk before it answers a commit (its
  // default), or leaves the writes to the kernel as JetStream's file store
  // does by default (--unsafe-no-fsync).
  enum class Sync { kEveryCommit, kNone };

  static bool Installed() { return std::filesystem::exists(kProgram); }

  // Returns once the server answers, or throws std::runtime_error.
  explicit EtcdServer(Sync sync = Sync::kEveryCommit) {
    const std::string client = "http://127.0.0.1:" + std::to_string(port_);
    const std::string peer = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
    arguments_ = {"--name",
                  "bench",
                  "--data-dir",
                  data_.path().string(),
                  "--listen-client-urls",
                  client,
                  "--advertise-client-urls",
                  client,
                  "--listen-peer-urls",
                  peer,
                  "--initial-advertise-peer-urls",
                  peer,
                  "--initial-cluster",
                  "bench=" + peer,
                  "--log-level",
                  "error"};
    if (sync == Sync::kNone) arguments_.emplace_back("--unsafe-no-fsync");
    Start();
  }

  // Stops the server (SIGTERM, waiting for it) and starts it again on the
  // same data and ports; returns once it answers, or throws as the
  // constructor does.
  void Restart() {
    process_->Signal(SIGTERM);
    process_->Wait();
    Start();
  }

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  const std::filesystem::path& data_path() const { return data_.path(); }

 private:
  void Start() {
    process_ = std::make_unique<testing::ToolProcess>(kProgram, arguments_);
    // A restart on many keys replays its log before it answers.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < give_up) {
      try {
        HttpConnection(port_).Post("/v3/kv/range", R"({"key":"AA=="})");
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    throw std::runtime_error("etcd did not come up: " + process_->Stderr());
  }

  testing::TempDirectory data_;
  const int port_ = testing::UnusedLoopbackPort();
  std::vector<std::string> arguments_;
  std::unique_ptr<testing::ToolProcess> process_;
};

// The benchmark's one `Setup` holding an etcd, made at the first call, or
// nullptr with the benchmark skipped where etcd is not installed.
template <typename Setup>
Setup* SharedEtcdSetup(benchmark::State& state) {
  if (!EtcdServer::Installed()) {
    state.SkipWithError("etcd is not installed (scripts/install-deps.sh --bench); skipped");
    return nullptr;
  }
  static Setup setup;
  return &setup;
}

}  // namespace zeroconfig::bench
