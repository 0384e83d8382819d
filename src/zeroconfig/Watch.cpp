#include "zeroconfig/Watch.h"

#include <mutex>
#include <utility>

#include "zeroconfig/WatchHub.h"

namespace ORVA::ZeroConfig {

Watch::Watch(std::string_view ServiceType, Handler handler)
    : follower_(StartWatch(nullptr, ServiceType, std::move(handler))) {}

Watch::Watch(Client& client, std::string_view ServiceType, Handler handler)
    : follower_(StartWatch(client.bus_, ServiceType, std::move(handler))) {}

Watch::Watch(Watch&& other) noexcept = default;

Watch& Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    // The watch held so far must be stopped before its follower is overwritten.
    if (follower_ != nullptr) StopWatch(follower_);
    follower_ = std::move(other.follower_);
  }
  return *this;
}

Watch::~Watch() {
  if (follower_ != nullptr) StopWatch(follower_);
}

QueryOutcome Watch::refusal() const {
  if (follower_ == nullptr) return QueryOutcome::Answered;  // moved from
  const std::lock_guard lock(follower_->refusal_mutex);
  return follower_->refusal;
}

std::string Watch::reason() const {
  if (follower_ == nullptr) return "";
  const std::lock_guard lock(follower_->refusal_mutex);
  return follower_->reason;
}

}  // namespace ORVA::ZeroConfig
