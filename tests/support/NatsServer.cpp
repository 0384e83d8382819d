/*
 * Runs a real nats-server as a child process and asks it about itself over its monitoring port.
 * Start writes the configuration into a fresh directory, forks, and polls the ports file the
 * server leaves there until the client port is known; Stop ends the process and removes the
 * directory. Both rely on pid_ being 0 exactly when there is no child left to signal or reap. The
 * counting methods fetch their pages through Monitor, and UnusedLoopbackPort serves callers that
 * need a port number before a server starts.
 */
#include "support/NatsServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace zeroconfig::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeOut = 10s;
constexpr auto kStopGrace = 5s;
constexpr auto kPollInterval = 5ms;

std::filesystem::path MakeDirectory() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zeroconfig-nats-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  return pattern;
}

// The nats-server program on PATH.
std::string FindProgram() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry, which a shell would take as the current directory, is skipped.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/nats-server";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  throw std::runtime_error("nats-server not found on PATH");
}

// The port of the first "<scheme>://host:port" URL listed under `key` in a
// ports file, or 0.
int PortListed(const std::string& ports, const std::string& key) {
  const std::size_t entry = ports.find('"' + key + "\":[\"");
  if (entry == std::string::npos) return 0;
  const std::size_t end = ports.find('"', entry + key.size() + 5);
  const std::size_t colon = ports.rfind(':', end);
  if (end == std::string::npos || colon == std::string::npos || colon < entry) return 0;
  return std::atoi(ports.c_str() + colon + 1);
}

// A true result has also reaped the child: its pid may be reused from then on, so callers must set
// pid_ to 0 and not signal or wait for it again.
bool HasExited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

NatsServer::NatsServer(const std::vector<std::string>& arguments, const std::string& config)
    : arguments_(arguments), config_(config) {
  // Port -1 lets nats-server pick a free port itself.
  Start(-1);
}

void NatsServer::Restart() {
  Stop();
  // The same port again, so url() stays valid and clients can reconnect. The monitoring and
  // cluster ports may change.
  Start(port_);
}

void NatsServer::Start(int port) {
  // A new directory for each start, so that the ports file of an earlier run cannot be mistaken
  // for this one's.
  directory_ = MakeDirectory();
  std::vector<std::string> command = {FindProgram(),        "-a", "127.0.0.1", "-p",
                                      std::to_string(port), "-m", "-1",        "--ports_file_dir",
                                      directory_.string()};
  if (!config_.empty()) {
    const std::filesystem::path file = directory_ / "server.conf";
    std::ofstream(file) << config_ << '\n';
    command.insert(command.end(), {"-c", file.string()});
  }
  command.insert(command.end(), arguments_.begin(), arguments_.end());
  // argv points into the strings of `command`, which must not change from here on. It is built
  // before the fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The child dies with this thread, so that a crashed or killed test leaves
  // no server behind. Between fork and exec only async-signal-safe calls.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come; the changed parent pid
    // shows it.
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv failed; the parent then sees a child that exited at start.
    _exit(127);
  }
  pid_ = child;

  // nats-server puts its own pid into the file name, and execv keeps the pid, so the one fork
  // returned fits: pid 1234 writes nats-server_1234.ports.
  const std::filesystem::path ports_file =
      directory_ / ("nats-server_" + std::to_string(pid_) + ".ports");
  const auto give_up = std::chrono::steady_clock::now() + kStartTimeOut;
  port_ = 0;
  while (port_ == 0) {
    if (std::ifstream in(ports_file); in) {
      const std::string ports{std::istreambuf_iterator<char>(in), {}};
      port_ = PortListed(ports, "nats");
      // Stays 0 when the file lists no cluster port; only the client port decides whether the wait
      // is over.
      cluster_port_ = PortListed(ports, "cluster");
      monitoring_port_ = PortListed(ports, "monitoring");
      if (port_ != 0) break;
    }
    if (HasExited(pid_)) {
      // HasExited has reaped the child, so Stop must only remove the directory. It is called here
      // because no destructor runs when the constructor throws.
      pid_ = 0;
      Stop();
      throw std::runtime_error("nats-server exited at start");
    }
    if (std::chrono::steady_clock::now() > give_up) {
      Stop();
      throw std::runtime_error("nats-server did not start");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

NatsServer::~NatsServer() { Stop(); }

std::string NatsServer::url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

// Asks with SIGTERM first and kills after kStopGrace. A server held by Pause keeps SIGTERM
// pending, so it uses up the whole 5 seconds before SIGKILL, which works on stopped processes too.
// With pid_ 0 only the directory is removed, so a second call does no harm.
void NatsServer::Stop() {
  if (pid_ != 0) {
    kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + kStopGrace;
    bool exited = HasExited(pid_);
    while (!exited && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kPollInterval);
      exited = HasExited(pid_);
    }
    if (!exited) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }
  // The overload with an error code does not throw on a failed removal, which matters as the
  // destructor ends here.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void NatsServer::Pause() {
  if (kill(pid_, SIGSTOP) != 0) throw std::system_error(errno, std::generic_category(), "kill");
  for (;;) {
    int status = 0;
    // kill returns before the process has stopped. WUNTRACED makes waitpid report the stop itself,
    // so after Pause returns the server answers nothing until Resume.
    if (waitpid(pid_, &status, WUNTRACED) != pid_) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (WIFSTOPPED(status)) return;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      // This wait has reaped the child, so the destructor must not signal its pid.
      pid_ = 0;
      throw std::runtime_error("nats-server exited while held still");
    }
  }
}

void NatsServer::Resume() {
  if (kill(pid_, SIGCONT) != 0) throw std::system_error(errno, std::generic_category(), "kill");
}

std::string NatsServer::Monitor(const std::string& path) const {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Bounds each send and receive to 2 seconds, so a paused server cannot hang the test; the limit
  // is per call, not for the whole answer.
  const timeval bound{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(monitoring_port_));
  std::string response;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // HTTP/1.0: the server closes the connection after its answer.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      for (ssize_t count; (count = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        response.append(chunk, static_cast<std::size_t>(count));
      }
    }
  }
  close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  // A refused connection, a failed send and a timeout before the end of the headers all end up
  // here, as `response` then holds no blank line.
  if (body == std::string::npos) throw std::runtime_error("no answer from the monitoring port");
  return response.substr(body + 4);
}

long NatsServer::TotalConnections() const {
  const std::string varz = Monitor("/varz");
  const std::string key = "\"total_connections\":";
  const std::size_t at = varz.find(key);
  if (at == std::string::npos) throw std::runtime_error("no total_connections in /varz");
  // strtol skips blanks after the colon and stops at the comma, so "total_connections": 12, gives
  // 12.
  return std::strtol(varz.c_str() + at + key.size(), nullptr, 10);
}

std::vector<std::string> NatsServer::ConnectionNames() const {
  // /connz answers in pages, so a high limit is asked for to get the open connections in one.
  const nlohmann::json connz = nlohmann::json::parse(Monitor("/connz?limit=100000"));
  std::vector<std::string> names;
  for (const nlohmann::json& connection : connz.value("connections", nlohmann::json::array())) {
    // A connection without a name adds an empty string, so the result keeps one entry per
    // connection.
    names.push_back(connection.value("name", ""));
  }
  return names;
}

long NatsServer::ConnectionsOf(const std::string& source_id) const {
  const std::vector<std::string> names = ConnectionNames();
  return static_cast<long>(std::count_if(names.begin(), names.end(), [&](const std::string& name) {
    // The space after the id keeps "ws1" from also counting the connections of "ws10".
    return name.rfind(source_id + " ", 0) == 0;
  }));
}

namespace {

// Whether `port` of the loopback address can be bound now.
bool Bindable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // The socket never listened, so closing it frees the port at once. The answer holds only for
  // this moment: another process may bind the port before the caller does.
  close(fd);
  return bound;
}

}  // namespace

int UnusedLoopbackPort() {
  // Below the kernel's range of ephemeral ports (32768 and up), which every
  // connection of the tests running beside this one draws its local port
  // from: a port taken from that range can be a client's again before the
  // server meant for it binds it.
  constexpr int kFirst = 20000;
  constexpr int kLast = 32767;
  // Seeded from random_device, so that test processes running side by side try different ports.
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(kFirst, kLast);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = ports(random);
    if (Bindable(port)) return port;
  }
  // A std::runtime_error, so StartOnFreePorts counts it as a failed attempt and tries again.
  throw std::runtime_error("no free loopback port");
}

}  // namespace zeroconfig::testing
