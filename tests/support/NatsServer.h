#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zeroconfig::testing {

// A nats-server of its own for one test binary or one test: started on a
// free loopback port (never the library's default 53053), stopped by its
// process id. The program is found on PATH.
//
//   NatsServer server;                                   // plain server
//   NatsServer secured({"--user", "u", "--pass", "p"});  // extra arguments
//   NatsServer node({}, "cluster { listen: 127.0.0.1:-1 }");  // config text
//
// Every server opens an HTTP monitoring port of its own choice, read with
// Monitor ("/varz", "/connz" and so on).
//
// The constructor returns once the server accepts clients, or throws
// std::runtime_error when it did not come up within a few seconds.
class NatsServer {
 public:
  // `arguments` are appended to the command line; a non-empty `config` is
  // written to a file passed with -c. The server always listens on
  // 127.0.0.1 with a port of its own choice.
  explicit NatsServer(const std::vector<std::string>& arguments = {},
                      const std::string& config = {});
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;
  // Stops the server.
  ~NatsServer();

  // The client port, and the client URL nats://127.0.0.1:<port>.
  int port() const { return port_; }
  std::string url() const;
  // The route port when the configuration opens one (cluster), else 0.
  int cluster_port() const { return cluster_port_; }
  // The HTTP monitoring port (another one after Restart).
  int monitoring_port() const { return monitoring_port_; }
  // The body of the monitoring page `path` ("/connz?subs=1"), JSON text.
  // Throws std::runtime_error when the server does not answer.
  std::string Monitor(const std::string& path) const;
  // The number of client connections the server has accepted since it
  // started ("total_connections" of /varz).
  long TotalConnections() const;
  // The names of the client connections open now ("" for one without a
  // name), from /connz.
  std::vector<std::string> ConnectionNames() const;
  // How many of them the bus client opened under `source_id` (named
  // "<source_id> <process>[<pid>]").
  long ConnectionsOf(const std::string& source_id) const;
  // The server's process id; 0 once stopped.
  pid_t pid() const { return pid_; }

  // Terminates the server (SIGTERM, SIGKILL when it lingers) and waits for
  // it. Clients connected to it see their connection closed.
  void Stop();

  // Holds the server still (SIGSTOP) and returns once every thread of it
  // has stopped: the signal alone stops it some time after kill returns, so
  // that it may still handle what is sent meanwhile. Throws
  // std::runtime_error when the server exits instead.
  void Pause();
  // Lets a held server run on (SIGCONT).
  void Resume();

  // Stops the server if it runs, then starts it again with the same
  // arguments on the same client port, for clients that dial it again;
  // returns once it accepts clients. Throws as the constructor does.
  void Restart();

 private:
  // Starts the server on `port` (-1: a port of its own choice).
  void Start(int port);

  std::vector<std::string> arguments_;
  std::string config_;
  std::filesystem::path directory_;
  pid_t pid_ = 0;
  int port_ = 0;
  int cluster_port_ = 0;
  int monitoring_port_ = 0;
};

// A loopback port that nothing listened on a moment ago, for tests that need
// an endpoint without a server.
int UnusedLoopbackPort();

}  // namespace zeroconfig::testing
