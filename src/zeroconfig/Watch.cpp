/*
 * Ties a running watch to an object's lifetime: construction starts it, destruction stops it.
 */
#include "zeroconfig/Watch.h"

#include <utility>

#include "zeroconfig/WatchHub.h"

namespace ORVA::ZeroConfig {

Watch::Watch(std::string_view ServiceType, Handler handler)
    : follower_(StartWatch(ServiceType, std::move(handler))) {}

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

}  // namespace ORVA::ZeroConfig
