#pragma once

#include <atomic>
#include <functional>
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

// A loopback relay to a server's port, for a network that fails silently:
// until Cut() it carries every byte both ways; from then on it drops them,
// on the connections it has and on those it takes later, but closes none,
// as a cable pulled between two machines would.
class CuttableRelay {
 public:
  explicit CuttableRelay(int server_port);
  CuttableRelay(const CuttableRelay&) = delete;
  CuttableRelay& operator=(const CuttableRelay&) = delete;
  ~CuttableRelay();

  int port() const { return port_; }

  void Cut() { cut_ = true; }

 private:
  void Serve();

  const int server_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> cut_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A loopback relay in front of one nats-server's port, for a firewall that
// tells connections apart by what they say of themselves: it learns each
// connection's value of `field` from its CONNECT line ("gateway" for the
// dialing region of a gateway, "name" for a client's connection name) and
// closes every connection, the ones it carries and the ones it takes later,
// whose value `refused` says no to, as a firewall that rejects would; the
// dialers dial again until it says yes. `refused` is asked again and again
// from the relay's thread, so that it may change its mind.
class ConnectRelay {
 public:
  using Refused = std::function<bool(const std::string& value)>;

  ConnectRelay(int server_port, std::string field, Refused refused);
  ConnectRelay(const ConnectRelay&) = delete;
  ConnectRelay& operator=(const ConnectRelay&) = delete;
  ~ConnectRelay();

  int port() const { return port_; }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve();

  const int server_port_;
  const std::string field_;
  const Refused refused_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zeroconfig::testing
