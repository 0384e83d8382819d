#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ORVA::ServiceBus::Controller {

// A publication or a subscription the bus refused a connection, as
// nats-server reports a permissions violation: the connection stays, the
// message or subscription is dropped.
struct BusRefusal {
  enum class Kind { Publish, Subscription };
  Kind kind = Kind::Publish;
  std::string subject;

  // In words: `publish to "<subject>"` or `subscription to "<subject>"`.
  std::string Describe() const;
};

// The refusal that `text`, the bus's error text as nats.c hands it on
// ("Permissions Violation for Publish to \"<subject>\""), reports;
// nothing for any other text.
std::optional<BusRefusal> RefusalIn(std::string_view text);

// Those who hear of one connection's refusals. Shared by the connection and
// its listeners, so that a refusal told while the connection goes reaches
// only listeners still there.
class RefusalBoard : public std::enable_shared_from_this<RefusalBoard> {
 public:
  using Handler = std::function<void(const BusRefusal&)>;

  // Takes `handler` off the board when destroyed, returning once no call of
  // it runs; it must not be destroyed from inside the handler.
  class Listener {
   public:
    Listener(std::shared_ptr<RefusalBoard> board, std::uint64_t id)
        : board_(std::move(board)), id_(id) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

   private:
    const std::shared_ptr<RefusalBoard> board_;
    const std::uint64_t id_;
  };

  // Calls `handler` with every refusal told from now until the listener goes.
  std::unique_ptr<Listener> Listen(Handler handler);

  // Tells every listener of `refusal`, one after another.
  void Tell(const BusRefusal& refusal);

 private:
  std::mutex mutex_;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, Handler> handlers_;
};

}  // namespace ORVA::ServiceBus::Controller
