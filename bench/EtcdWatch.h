#pragma once

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "Base64.h"
#include "EventTimes.h"
#include "HttpConnection.h"

namespace zeroconfig::bench {

// A watcher of every key under `prefix` through etcd's gateway (/v3/watch, a
// streamed answer of one JSON object a line), on a connection and a thread
// of its own; each event it receives goes to `events`. Returns once etcd
// confirmed the watch; stops with the object.
class EtcdWatch {
 public:
  EtcdWatch(int port, const std::string& prefix, EventTimes& events)
      : connection_(port), events_(events) {
    std::string range_end = prefix;
    ++range_end.back();
    const nlohmann::json request = {
        {"create_request", {{"key", Base64(prefix)}, {"range_end", Base64(range_end)}}}};
    connection_.Send("/v3/watch", request.dump());
    connection_.ReadHead();
    connection_.NextLine();  // {"result":{"created":true, ...}}
    reader_ = std::thread([this] { Read(); });
  }
  EtcdWatch(const EtcdWatch&) = delete;
  EtcdWatch& operator=(const EtcdWatch&) = delete;
  ~EtcdWatch() {
    connection_.Shutdown();
    reader_.join();
  }

 private:
  // Until the connection ends: by the destructor, or etcd's going.
  void Read() noexcept {
    try {
      ReadEvents();
    } catch (const std::exception&) {
    }
  }

  void ReadEvents() {
    for (std::string line = connection_.NextLine(); !line.empty(); line = connection_.NextLine()) {
      const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_discarded()) continue;
      const auto result = message.find("result");
      if (result == message.end()) continue;
      const auto changes = result->find("events");
      if (changes != result->end() && !changes->empty()) events_.Arrived(changes->size());
    }
  }

  HttpConnection connection_;
  EventTimes& events_;
  std::thread reader_;
};

}  // namespace zeroconfig::bench
