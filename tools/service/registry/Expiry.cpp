#include "Expiry.h"

#include <string>

#include "BucketKey.h"

namespace zeroconfig::service {
namespace {

// A removal that failed is tried again after 1 s, then 2 s, 4 s; after this
// many attempts the node is left to the bucket's age limit.
constexpr int kRemovalAttempts = 4;
constexpr std::int64_t kFirstRetryNs = 1000000000;

}  // namespace

Expiry::Expiry(BucketStore& store, NodeView& view, const Clock& clock, const Log& log, bool removes)
    : store_(store), view_(view), clock_(clock), log_(log), removes_(removes) {}

Expiry::~Expiry() { Stop(); }

void Expiry::Start() {
  thread_ = std::thread([this] { Run(); });
}

void Expiry::RequestStop() noexcept { view_.StopDeadlines(); }

void Expiry::Stop() noexcept {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void Expiry::Run() {
  while (view_.WaitForDue([this] { return store_.Connected(); })) {
    for (const Doomed& doomed : view_.TakeDue()) {
      Remove(doomed);
      if (view_.DeadlinesStopped()) return;
    }
  }
}

void Expiry::Remove(const Doomed& doomed) {
  if (!removes_) {
    view_.RemovalFailed(doomed, [](int) { return std::nullopt; });
    return;
  }
  // A renewal or another instance's removal in between makes it fail,
  // harmlessly.
  const std::string reason =
      store_.RemoveExpired(KeyOf(doomed.service_type, doomed.service_name), doomed.revision);
  const std::string label = LogName(doomed.service_type, doomed.service_name);
  if (reason.empty()) {
    log_.Event("expired " + label + ": not renewed for " +
               std::to_string(kLifetimeTtls * doomed.ttl_seconds) + " s");
    view_.RemovalSucceeded(doomed);
    return;
  }
  const bool abandoned = view_.RemovalFailed(doomed, [this](int failures) {
    return failures >= kRemovalAttempts
               ? std::nullopt
               : std::optional<std::int64_t>(clock_.NowNs() + (kFirstRetryNs << (failures - 1)));
  });
  if (abandoned) {
    log_.Warning("cannot remove the expired node " + label + " (" + reason + ") after " +
                 std::to_string(kRemovalAttempts) +
                 " attempts; it is gone from the answers and the watches, and left in the "
                 "bucket until its age limit");
  }
}

}  // namespace zeroconfig::service
