#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Health.h"
#include "ListenAddress.h"

namespace zeroconfig::service {

// The HTTP listener cannot start; the message says where and why.
class MetricsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A small HTTP/1.1 server beside the bus: GET (or HEAD) /metrics answers
// the metrics in Prometheus's text format, /healthz 200 "ok" while the
// service is healthy and 503 with the reason otherwise; another path is 404,
// another method 405.
//
// One thread serves every connection, none of which can hold up another:
// a request's head must arrive whole within 5 s of its connection and fit
// in 16 KiB (else the connection closes, or is answered 431), its answer
// must be taken within 5 s, connections are not kept alive, and of more
// than 512 open at once the oldest is closed. The metrics are read on that
// thread, so they must come quickly; the health check runs on a thread of
// its own, once for all the probes waiting.
class MetricsServer {
 public:
  // The metrics text, Prometheus's format version 0.0.4.
  using Metrics = std::function<std::string()>;
  using CheckHealth = std::function<Health()>;

  // Listens on `address` at once, a host name on each address it resolves
  // to. Throws MetricsError when it cannot (the address is in use, not
  // local, the name unknown).
  MetricsServer(const ListenAddress& address, Metrics metrics, CheckHealth health);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  // Stops listening, closes the connections and waits for a health check
  // under way.
  ~MetricsServer();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace zeroconfig::service
