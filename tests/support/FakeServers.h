#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeroconfig::testing {

// A loopback listener that poses as a plain bus server: it greets every
// connection with an INFO line that asks for a login but offers no TLS, and
// records every byte it receives, so a test can show what a client sent to
// a server it should not trust.
class RecordingServer {
 public:
  RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;
  ~RecordingServer();

  int port() const { return port_; }

  // What it received so far, all connections together.
  std::string Received() const;

 private:
  void Serve();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// A loopback port whose listener never accepts: its backlog is full, so a
// connection to it is neither taken nor refused, as with a host that drops
// every packet.
class BlackHole {
 public:
  BlackHole();
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  ~BlackHole();

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace zeroconfig::testing
