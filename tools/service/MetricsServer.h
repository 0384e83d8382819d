#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Health.h"
#include "ListenAddress.h"

class CivetServer;

namespace zeroconfig::service {

// The HTTP listener cannot start; the message says where and why.
class MetricsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A small HTTP server beside the bus: GET /metrics answers the metrics in
// Prometheus's text format, GET /healthz 200 "ok" while the service is
// healthy and 503 with the reason otherwise; anything else is 404.
//
// It runs on threads of its own, a few of them, so a scrape never holds up
// the bus's handlers, and it stands up to clients that misbehave: a request
// must arrive whole within a few seconds and its headers must fit in
// 16 KiB, otherwise the connection is closed; connections are not kept
// alive between requests. The callbacks run on its threads, concurrently.
class MetricsServer {
 public:
  // The metrics text, Prometheus's format version 0.0.4.
  using Metrics = std::function<std::string()>;
  using CheckHealth = std::function<Health()>;

  // Listens on `address` at once, a host name on the first address it
  // resolves to. Throws MetricsError when it cannot (the address is in use,
  // not local, the name unknown).
  MetricsServer(const ListenAddress& address, Metrics metrics, CheckHealth health);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  // Stops listening and waits for the requests under way.
  ~MetricsServer();

  // Whether the HTTP server this was built with listens on IPv6 at all.
  static bool TakesIPv6();

 private:
  class Handler;

  const Metrics metrics_;
  const CheckHealth health_;
  std::unique_ptr<Handler> metrics_handler_;
  std::unique_ptr<Handler> health_handler_;
  std::unique_ptr<CivetServer> server_;
};

}  // namespace zeroconfig::service
