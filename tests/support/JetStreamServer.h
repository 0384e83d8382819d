#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/NatsServer.h"
#include "support/TempDirectory.h"

namespace zeroconfig::testing {

// A nats-server with JetStream, its store in a folder of its own that
// outlives restarts of the server and goes with the object.
//
//   JetStreamServer bus;                          // one server
//   JetStreamServer node("cluster { ... }");      // with configuration text
class JetStreamServer {
 public:
  explicit JetStreamServer(const std::string& config = {})
      : server_(std::make_unique<NatsServer>(
            std::vector<std::string>{"-js", "-sd", store_.path().string()}, config)) {}

  NatsServer& server() { return *server_; }
  const NatsServer& server() const { return *server_; }
  std::string url() const { return server_->url(); }
  // The folder of its store.
  const std::filesystem::path& store_path() const { return store_.path(); }

 private:
  TempDirectory store_;
  std::unique_ptr<NatsServer> server_;
};

// Header names and values of a message.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends `payload` as a NATS request on `subject`, with `headers`, through a
// connection of its own to `url` and returns the answer; empty when none
// came within `timeout_ms`. The connection's inboxes start with
// `inbox_prefix` (nats.c's kInboxRoot when empty), for a user kept to an inbox
// prefix of its own.
std::string BusRequest(const std::string& url, const std::string& subject,
                       const std::string& payload, int timeout_ms = 5000,
                       const std::string& inbox_prefix = {}, const Headers& headers = {});

}  // namespace zeroconfig::testing
