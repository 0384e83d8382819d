#include "MetricsServer.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <utility>
#include <vector>

namespace zeroconfig::service {
namespace {

// What civetweb reports while this thread starts a server, to say why the
// start failed; civetweb starts its listeners on the calling thread.
thread_local std::string* start_report = nullptr;

int KeepLogMessage(const mg_connection*, const char* message) {
  if (start_report != nullptr && message != nullptr) {
    if (!start_report->empty()) *start_report += "; ";
    *start_report += message;
  }
  return 1;  // civetweb writes nothing itself
}

void Respond(mg_connection* connection, int status, const char* reason, const char* type,
             const std::string& body) {
  mg_printf(connection,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
            status, reason, type, body.size());
  mg_write(connection, body.data(), body.size());
}

// civetweb's listening_ports entry for `address`: the address itself, a host
// name resolved first, so that the server listens where the log says.
std::string ListeningPort(const ListenAddress& address) {
  if (address.kind != ListenAddress::Kind::HostName) return address.ToString();
  addrinfo hints{};
  hints.ai_family = MetricsServer::TakesIPv6() ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(address.host.c_str(), nullptr, &hints, &found); error != 0) {
    throw MetricsError("cannot serve metrics on " + address.ToString() + ": " +
                       gai_strerror(error));
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  char host[NI_MAXHOST] = {};
  if (getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    throw MetricsError("cannot serve metrics on " + address.ToString() +
                       ": the name resolves to no usable address");
  }
  ListenAddress resolved = address;
  resolved.kind =
      found->ai_family == AF_INET6 ? ListenAddress::Kind::IPv6 : ListenAddress::Kind::IPv4;
  resolved.host = host;
  return resolved.ToString();
}

}  // namespace

bool MetricsServer::TakesIPv6() { return mg_check_feature(MG_FEATURES_IPV6) != 0; }

// One path's answer.
class MetricsServer::Handler : public CivetHandler {
 public:
  explicit Handler(std::function<void(mg_connection*)> respond) : respond_(std::move(respond)) {}

  bool handleGet(CivetServer*, mg_connection* connection) override {
    respond_(connection);
    return true;
  }

 private:
  const std::function<void(mg_connection*)> respond_;
};

MetricsServer::MetricsServer(const ListenAddress& address, Metrics metrics, CheckHealth health)
    : metrics_(std::move(metrics)), health_(std::move(health)) {
  metrics_handler_ = std::make_unique<Handler>([this](mg_connection* connection) {
    Respond(connection, 200, "OK", "text/plain; version=0.0.4; charset=utf-8", metrics_());
  });
  health_handler_ = std::make_unique<Handler>([this](mg_connection* connection) {
    const Health state = health_();
    if (state.healthy) {
      Respond(connection, 200, "OK", "text/plain; charset=utf-8", "ok\n");
    } else {
      Respond(connection, 503, "Service Unavailable", "text/plain; charset=utf-8",
              state.reason + "\n");
    }
  });
  const std::vector<std::string> options = {
      "listening_ports",
      ListeningPort(address),
      // Enough for scrapes and health checks side by side; a client that
      // sends slowly holds one thread for request_timeout_ms at most.
      "num_threads",
      "4",
      "request_timeout_ms",
      "5000",
      "max_request_size",
      "16384",
      "enable_keep_alive",
      "no",
  };
  CivetCallbacks callbacks;
  callbacks.log_message = &KeepLogMessage;
  std::string report;
  start_report = &report;
  try {
    server_ = std::make_unique<CivetServer>(options, &callbacks);
  } catch (const CivetException&) {
    start_report = nullptr;
    throw MetricsError("cannot serve metrics on " + address.ToString() + ": " +
                       (report.empty() ? std::string("civetweb refused the address") : report));
  }
  start_report = nullptr;
  server_->addHandler("/metrics", metrics_handler_.get());
  server_->addHandler("/healthz", health_handler_.get());
}

MetricsServer::~MetricsServer() {
  // The handlers go after the server's threads.
  server_.reset();
}

}  // namespace zeroconfig::service
