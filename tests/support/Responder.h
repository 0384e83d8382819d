#pragma once

#include <nats/nats.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeroconfig::testing {

// A message as a responder received it.
struct ReceivedMessage {
  std::string subject;
  std::string reply;  // empty when none
  std::string payload;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of header `key`, or nothing.
  std::optional<std::string> Header(const std::string& key) const;
};

// A peer on the bus for tests: subscribes to one subject (wildcards allowed)
// and answers each request that carries a reply subject with the bytes its
// handler returns, or stays silent when the handler returns nothing. Every
// answer is sent at once (no flusher delay). Messages are handled one at a
// time, in order of arrival, on a thread of nats.c; a handler may block to
// answer late. Everything received is recorded.
//
//   Responder peer(server.url(), ORVA::ZeroConfig::kQuerySubject, Responder::Answer("{}"));
class Responder {
 public:
  using Handler = std::function<std::optional<std::string>(const ReceivedMessage&)>;

  // One message a forging handler sends: to `subject`, or to the request's
  // reply subject when empty, with `headers`.
  struct Reply {
    std::string payload;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string subject;
  };
  // A handler that answers with any number of messages, in order.
  using RepliesHandler = std::function<std::vector<Reply>(const ReceivedMessage&)>;

  // A handler that answers every request with `bytes`.
  static Handler Answer(std::string bytes);
  // A handler that never answers.
  static Handler Silent();

  // Connects to `url` and subscribes, as a member of `queue_group` when one
  // is named; returns once the server has the subscription. Throws
  // std::runtime_error when that fails.
  Responder(const std::string& url, const std::string& subject, Handler handler,
            const std::string& queue_group = {});
  Responder(const std::string& url, const std::string& subject, RepliesHandler handler,
            const std::string& queue_group = {});
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Unsubscribes and waits until no handler runs any more (a blocked handler
  // must be let go first).
  ~Responder();

  // Everything received so far, in order of arrival.
  std::vector<ReceivedMessage> Received() const;

  // Waits until `count` messages have arrived or `timeout_ms` has passed;
  // true when they have.
  bool WaitForMessages(std::size_t count, int timeout_ms) const;

 private:
  static void OnMessage(natsConnection* connection, natsSubscription* subscription,
                        natsMsg* message, void* closure);
  static void OnComplete(void* closure);

  RepliesHandler handler_;
  natsConnection* connection_ = nullptr;
  natsSubscription* subscription_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedMessage> received_;
  bool complete_ = false;
};

}  // namespace zeroconfig::testing
