#pragma once

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "EndpointStats.h"
#include "Log.h"

namespace zeroconfig::service {

// The bus cannot be reached or refused an operation; the message says why.
class BusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `url`, one URL or a comma-separated list, without the user information of
// any entry (user, password or token: everything before the last '@' of the
// entry, as nats.c reads it), fit for a log.
std::string RedactUrl(std::string_view url);

// One received message, valid during its handler.
struct BusMessage {
  std::string_view reply;  // empty when the sender expects no answer
  std::string_view payload;
  std::string_view source;  // the "Orva-Source" header; empty when absent
  std::string_view host;    // the "Orva-Host" header, the sender's machine; empty when absent
  EndpointStats* endpoint = nullptr;                 // the statistics it counts in; null when none
  std::chrono::steady_clock::time_point received{};  // when its handler took it
  bool takes_parts = false;  // the sender takes an answer in parts (kAnswerInPartsHeader)

  // Counts the message as failed with `error` (what the answer says, or why
  // none was sent) in its endpoint's statistics.
  void Failed(std::string_view error) const {
    if (endpoint != nullptr) endpoint->RecordError(error);
  }
};

// A request that its endpoint's handler hands on to another thread, which
// answers it: it holds its own copy of the message, and the endpoint counts
// the request, with the time from its arrival, once the object goes there
// (after the answer was sent, or none), not when the handler returned.
// Construct it within the handler; should it go before the handler returns
// (the hand-off failed), the handler's end counts the request as usual. A
// moved-from request counts nothing.
class HandedOnRequest {
 public:
  explicit HandedOnRequest(const BusMessage& message);
  HandedOnRequest(HandedOnRequest&& other) noexcept;
  HandedOnRequest(const HandedOnRequest&) = delete;
  HandedOnRequest& operator=(const HandedOnRequest&) = delete;
  HandedOnRequest& operator=(HandedOnRequest&&) = delete;
  ~HandedOnRequest();

  // Valid as long as this object and not moved from.
  BusMessage message() const noexcept {
    return BusMessage{reply_, payload_, source_, host_, endpoint_, received_, takes_parts_};
  }

 private:
  std::string reply_;
  std::string payload_;
  std::string source_;
  std::string host_;
  EndpointStats* endpoint_;
  std::chrono::steady_clock::time_point received_;
  bool takes_parts_;
};

// The sender of `message` as a log line names it: its source identity, or
// "an unnamed sender".
std::string SenderOf(const BusMessage& message);

// nats.c's library state, for the whole process: one shared delivery
// thread runs the handlers of every subscription of every connection, so
// the threads do not grow with the subscriptions; a handler must therefore
// never wait long, and hands what may wait to another thread. Its
// destructor waits until every thread of nats.c has ended, so that none is
// still inside a handler when the handlers go. Construct it before, so that
// it outlives, every ServiceConnection and everything that uses their
// connections. Throws BusError.
class BusLibrary {
 public:
  BusLibrary();
  BusLibrary(const BusLibrary&) = delete;
  BusLibrary& operator=(const BusLibrary&) = delete;
  ~BusLibrary() { nats_CloseAndWait(0); }
};

// A connection of the service to the bus. It sends every message at once
// (no batching in nats.c's flusher), reconnects for as long as it runs and
// logs connection events. Handlers run on nats.c's shared delivery thread
// (see BusLibrary), one at a time. The destructor closes the connection and
// returns once that thread has let go of every subscription and on_closed
// has run (never destroy it from a handler or from on_closed), so that no
// callback reads it after and nothing of it is left for nats.c to free once
// BusLibrary closes the library.
//
// The service holds the answering one, which takes the requests and answers
// them, and the registry's, which follow and write the bucket (one that
// follows it and a few that the writes are spread over) and answer nothing,
// so that the rights to write the bucket are never used on a caller's
// behalf.
class ServiceConnection {
 public:
  using Handler = std::function<void(const BusMessage&)>;

  // Connects to the first reachable server of `urls`, in their order, under
  // the connection name `name`. tls:// URLs require TLS, with each server's
  // certificate checked against the trusted CAs and the host of its URL; a
  // list that mixes tls:// with nats:// is refused. `on_closed` runs (on a nats.c thread) once the
  // connection is closed for good. The connection's own inboxes (replies
  // of JetStream calls) start with `inbox_prefix`, nats.c's kInboxRoot when
  // null. Throws BusError.
  ServiceConnection(const std::vector<std::string>& urls, const char* name, const Log& log,
                    std::function<void()> on_closed, const char* inbox_prefix = nullptr);
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;
  ~ServiceConnection();

  // Subscribes `handler` to `subject` as a member of `queue_group`, so that
  // each message goes to one member of the group only. The subscription is
  // one of the service's endpoints, named `endpoint_name` (the subject when
  // null): its requests, their handling time and the bytes published from
  // within its handler are counted (see Endpoints). Subscribe before the
  // service starts serving. Throws BusError.
  void QueueSubscribe(const char* subject, const char* queue_group, Handler handler,
                      const char* endpoint_name = nullptr);

  // Subscribes `handler` to `subject`, every instance receiving each
  // message: a subject about the service itself, not one of its endpoints.
  // Throws BusError.
  void Subscribe(const char* subject, Handler handler);

  // Answers `request` with `answer`: the one place the service replies.
  // An answer larger than the bus's max_payload goes in parts (see
  // kAnswerInPartsHeader) to a request that takes parts, and fails
  // otherwise. Sends nothing when the request names no reply subject; a reply subject
  // outside the inbox form (see IsInboxSubject) and a failed send get a
  // warning instead of the answer, and count as the request's failure. From
  // within an endpoint's handler, the answer's bytes count as its answer.
  void Reply(const BusMessage& request, std::string_view answer) const;

  // The statistics of the endpoints, in the order they were subscribed.
  // They live as long as the connection.
  std::vector<const EndpointStats*> Endpoints() const;

  // True while the connection stands (not while it reconnects).
  bool IsConnected() const;

  // How often the connection has been made anew after a loss.
  std::uint64_t Reconnects() const noexcept { return reconnects_.load(std::memory_order_relaxed); }

  // Publishes `payload` on `subject`, one of the subjects the service tells
  // watchers on (under kWatchPrefix); never a subject a message
  // named. False when `subject` is another or the bus did not take it.
  bool PublishToWatchers(std::string_view subject, std::string_view payload) const;

  // Returns once the server has everything sent so far, subscriptions
  // included, within the drain's time-out. Throws BusError.
  void Flush();

  // Stops taking messages: the server delivers no new one, and the handlers
  // finish those already delivered. Then `before_close`, when set, runs with
  // the time by which the stop is due, so that work the handlers handed on
  // can still answer on the open connection; then what was sent is flushed
  // and the connection closes, and on_closed runs. Returns once closed,
  // within the drain's time-out. Closes at once when draining is not
  // possible (for instance while reconnecting).
  using Deadline = std::chrono::steady_clock::time_point;
  void Drain(const std::function<void(Deadline)>& before_close = {});

  // The server connected to, without user information.
  std::string ConnectedUrl() const;

  // The largest message the server takes (its max_payload), in bytes.
  std::int64_t MaxPayload() const;

  // The nats.c connection, for the registry's JetStream calls.
  natsConnection* Native() const noexcept { return connection_; }

 private:
  struct Subscription;

  static void OnMessage(natsConnection* connection, natsSubscription* subscription,
                        natsMsg* message, void* closure);
  static void OnDisconnected(natsConnection* connection, void* closure);
  static void OnReconnected(natsConnection* connection, void* closure);
  static void OnClosed(natsConnection* connection, void* closure);
  static void OnError(natsConnection* connection, natsSubscription* subscription, natsStatus status,
                      void* closure);
  static void OnSubscriptionDone(void* closure);

  // Takes `subscription`, just made, into the list.
  void Keep(std::unique_ptr<Subscription> subscription);

  const Log& log_;
  std::function<void()> on_closed_;
  // Set once the service itself closes the connection, which then is no loss.
  std::atomic<bool> closing_{false};
  std::atomic<std::uint64_t> reconnects_{0};
  mutable std::mutex subscriptions_mutex_;  // guards the list, not the subscriptions
  std::vector<std::unique_ptr<Subscription>> subscriptions_;
  // How many subscriptions the delivery thread has let go of: the last thing
  // it does with one, after it has freed every message of it. And whether
  // the closing was told: the last event nats.c tells of the connection.
  std::mutex done_mutex_;
  std::condition_variable done_changed_;
  std::size_t done_ = 0;
  bool closed_told_ = false;
  natsConnection* connection_ = nullptr;
};

}  // namespace zeroconfig::service
