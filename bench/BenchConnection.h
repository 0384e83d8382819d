#pragma once

#include <nats/nats.h>

#include <cstddef>
#include <string>

namespace zeroconfig::bench {

// A nats.c connection that sends at once, kept across iterations, so that a
// request times the service rather than the connect.
class BenchConnection {
 public:
  explicit BenchConnection(const std::string& url) {
    natsOptions* options = nullptr;
    natsOptions_Create(&options);
    natsOptions_SetURL(options, url.c_str());
    natsOptions_SetSendAsap(options, true);
    natsConnection_Connect(&connection_, options);
    natsOptions_Destroy(options);
  }
  BenchConnection(const BenchConnection&) = delete;
  BenchConnection& operator=(const BenchConnection&) = delete;
  ~BenchConnection() { natsConnection_Destroy(connection_); }

  // The answer to `payload` on `subject`; empty when none came.
  std::string Request(const char* subject, const std::string& payload) const {
    natsMsg* reply = nullptr;
    if (natsConnection_Request(&reply, connection_, subject, payload.data(),
                               static_cast<int>(payload.size()), 5000) != NATS_OK) {
      return {};
    }
    std::string answer(natsMsg_GetData(reply),
                       static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
    natsMsg_Destroy(reply);
    return answer;
  }

  natsConnection* get() const { return connection_; }

 private:
  natsConnection* connection_ = nullptr;
};

}  // namespace zeroconfig::bench
