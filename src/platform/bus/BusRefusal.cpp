/*
 * Parses the bus's permissions-violation text into a BusRefusal, and runs the board that passes
 * refusals to listeners. One mutex covers adding, removing and telling, so a handler must not call
 * Listen or Tell on its own board.
 */
#include "platform/bus/BusRefusal.h"

#include <utility>

namespace ORVA::ServiceBus::Controller {
namespace {

constexpr std::string_view kViolation = "Permissions Violation for ";
constexpr std::string_view kPublish = "Publish to \"";
constexpr std::string_view kSubscription = "Subscription to \"";

}  // namespace

std::string BusRefusal::Describe() const {
  return std::string(kind == Kind::Publish ? "publish to \"" : "subscription to \"") + subject +
         "\"";
}

std::optional<BusRefusal> RefusalIn(std::string_view text) {
  if (!text.starts_with(kViolation)) return std::nullopt;
  text.remove_prefix(kViolation.size());
  BusRefusal refusal;
  // Publish to "a.b" keeps the default kind and gives the subject a.b.
  if (text.starts_with(kPublish)) {
    text.remove_prefix(kPublish.size());
  } else if (text.starts_with(kSubscription)) {
    refusal.kind = BusRefusal::Kind::Subscription;
    text.remove_prefix(kSubscription.size());
  } else {
    return std::nullopt;
  }
  // A subject holds no quotation mark; a queue group's name may follow it.
  const std::size_t end = text.find('"');
  // A cut-off or empty subject counts as no refusal.
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  refusal.subject = std::string(text.substr(0, end));
  return refusal;
}

RefusalBoard::Listener::~Listener() {
  const std::lock_guard lock(board_->mutex_);
  board_->handlers_.erase(id_);
}

std::unique_ptr<RefusalBoard::Listener> RefusalBoard::Listen(Handler handler) {
  const std::lock_guard lock(mutex_);
  // Ids start at 1 and are not reused, so a listener's destructor erases its own handler only.
  handlers_.emplace(++last_id_, std::move(handler));
  return std::make_unique<Listener>(shared_from_this(), last_id_);
}

void RefusalBoard::Tell(const BusRefusal& refusal) {
  // Under the lock: a listener taken off the board is never called after.
  const std::lock_guard lock(mutex_);
  // The map is ordered by id, so handlers run in the order they were added.
  for (const auto& [id, handler] : handlers_) handler(refusal);
}

}  // namespace ORVA::ServiceBus::Controller
