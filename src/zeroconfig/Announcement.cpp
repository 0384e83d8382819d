#include "zeroconfig/Announcement.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "json/FastJsonEncoder.h"
#include "platform/bus/BusConnection.h"
#include "platform/bus/BusEndpoint.h"
#include "platform/text/DString.h"
#include "zeroconfig/BusProtocol.h"
#include "zeroconfig/OwnerToken.h"
#include "zeroconfig/Verdict.h"

namespace ORVA::ZeroConfig {

namespace {

using ServiceBus::Controller::BusConnection;
using ServiceBus::Controller::BusEndpoints;
using ServiceBus::Controller::Client;
using ServiceBus::Controller::SendStatus;
using Clock = std::chrono::steady_clock;

constexpr auto kLongestRetry = std::chrono::seconds(1);
constexpr std::int32_t kMaxTcpPort = 65535;

std::uint32_t Unsigned(std::int64_t value) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

DString TextOf(const std::string& text) { return DString(text.data(), text.size()); }

// The announcement request (UTF-8 JSON) for `node`, made by `owner`.
DString AnnouncementOf(const ServiceNode& node, std::chrono::seconds ttl,
                       const std::string& owner) {
  FastJsonEncoder<DString> encoder;
  encoder.Set("ServiceType", DString(node.ServiceType.data(), node.ServiceType.size()));
  encoder.Set("ServiceName", DString(node.ServiceName.data(), node.ServiceName.size()));
  encoder.Set("DisplayText", DString(node.DisplayText.data(), node.DisplayText.size()));
  encoder.Set("HostName", DString(node.HostName.data(), node.HostName.size()));
  encoder.Set("IPAddress", DString(node.IPAddress.data(), node.IPAddress.size()));
  encoder.Set("TCPPort", Unsigned(node.TCPPort));
  encoder.Set("Message", DString(node.JSON.data(), node.JSON.size()));
  encoder.Set("TTL", Unsigned(ttl.count()));
  encoder.Set("Owner", TextOf(owner));
  return encoder.ToString();
}

DString WithdrawalOf(const ServiceNode& node, const std::string& owner) {
  FastJsonEncoder<DString> encoder;
  encoder.Set("ServiceType", TextOf(node.ServiceType));
  encoder.Set("ServiceName", TextOf(node.ServiceName));
  encoder.Set("Owner", TextOf(owner));
  return encoder.ToString();
}

}  // namespace

// The thread that announces, renews and withdraws, and what it found.
class Announcement::Worker {
 public:
  Worker(ServiceNode node, std::chrono::seconds ttl)
      : node_(std::move(node)),
        ttl_(ttl),
        owner_(NewOwnerToken()),
        announcement_(AnnouncementOf(node_, ttl, owner_)),
        endpoints_(BusEndpoints(kBusPort)),
        time_out_(std::chrono::milliseconds(Client::gDefMSTimeOut)),
        thread_([this] { Run(); }) {}

  ~Worker() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  State state() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

  std::string reason() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
  }

  State WaitForAnswer(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return state_ != State::Pending; });
    return state_;
  }

 private:
  void Run() {
    bool may_be_stored = false;
    std::unique_lock<std::mutex> lock(mutex_);
    // What no service would take is refused here, before anything is sent.
    if (node_.TCPPort < 0 || node_.TCPPort > kMaxTcpPort) {
      SetState(State::Refused, "TCPPort must be from 0 to " + std::to_string(kMaxTcpPort));
    }
    while (!stopping_ && state_ != State::Refused) {
      lock.unlock();
      Verdict verdict;
      const SendStatus status = Send(kAnnounceSubject, announcement_, verdict);
      if (status == SendStatus::Sent || status == SendStatus::TimedOut) may_be_stored = true;
      lock.lock();
      if (status == SendStatus::Sent && verdict.accepted) {
        SetState(State::Announced, {});
      } else if (status == SendStatus::Sent && verdict.temporary) {
        SetState(State::Retrying, verdict.reason);
      } else if (status == SendStatus::Sent) {
        SetState(State::Refused, verdict.reason);
        may_be_stored = false;
        break;
      } else {
        SetState(State::Retrying, WhyNot(status));
      }
      const auto renewal = std::chrono::duration_cast<Clock::duration>(ttl_) / 3;
      const auto wait =
          state_ == State::Announced ? renewal : std::min<Clock::duration>(renewal, kLongestRetry);
      changed_.wait_for(lock, std::max<Clock::duration>(wait, std::chrono::milliseconds(1)),
                        [this] { return stopping_; });
    }
    changed_.wait(lock, [this] { return stopping_; });
    lock.unlock();
    if (may_be_stored) {
      Verdict verdict;
      Send(kWithdrawSubject, WithdrawalOf(node_, owner_), verdict);
    }
  }

  // Sends `payload` as a request on `subject`, connecting first when there
  // is no connection; `verdict` gets the service's answer.
  SendStatus Send(const char* subject, const DString& payload, Verdict& verdict) {
    const auto deadline = Clock::now() + time_out_;
    if (connection_ == nullptr || !connection_->IsOpen()) {
      connection_.reset();
      SendStatus failure = SendStatus::NoBus;
      connection_ = BusConnection::Open(endpoints_, kAnnouncerSourceID, deadline, failure);
      if (connection_ == nullptr) return failure;
    }
    DString answer;
    const SendStatus status = connection_->Request(subject, payload, answer, deadline);
    if (status == SendStatus::Sent) verdict = VerdictIn(answer);
    if (status == SendStatus::Failed) connection_.reset();
    return status;
  }

  std::string WhyNot(SendStatus status) const {
    switch (status) {
      case SendStatus::NoBus:
        return "no bus";
      case SendStatus::NoResponder:
        return "no ZeroConfig service on the bus takes announcements";
      case SendStatus::TimedOut:
        return "no answer from the ZeroConfig service within " + std::to_string(time_out_.count()) +
               " ms";
      case SendStatus::InvalidEndpoint:
        return "the bus URL is not valid (nats:// or tls://, not both in one list)";
      default:
        return "the bus connection failed";
    }
  }

  // Called with the mutex held.
  void SetState(State state, std::string reason) {
    state_ = state;
    reason_ = std::move(reason);
    changed_.notify_all();
  }

  const ServiceNode node_;
  const std::chrono::seconds ttl_;
  // Never shown: whoever holds it may replace or withdraw the node.
  const std::string owner_;
  const DString announcement_;
  const std::vector<std::string> endpoints_;
  // The bus time-out as it was at construction: the thread never reads the
  // global, which callers may set while it runs.
  const std::chrono::milliseconds time_out_;
  std::unique_ptr<BusConnection> connection_;  // the thread's own

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  State state_ = State::Pending;
  std::string reason_;
  std::thread thread_;  // last, so that it starts once everything else is there
};

Announcement::Announcement(ServiceNode node, std::chrono::seconds ttl)
    : worker_(std::make_unique<Worker>(std::move(node), ttl)) {}

Announcement::Announcement(Announcement&& other) noexcept = default;
Announcement& Announcement::operator=(Announcement&& other) noexcept = default;
Announcement::~Announcement() = default;

Announcement::State Announcement::state() const {
  return worker_ != nullptr ? worker_->state() : State::Withdrawn;
}

std::string Announcement::reason() const {
  return worker_ != nullptr ? worker_->reason() : std::string();
}

Announcement::State Announcement::WaitForAnswer(std::chrono::milliseconds timeout) const {
  return worker_ != nullptr ? worker_->WaitForAnswer(timeout) : State::Withdrawn;
}

}  // namespace ORVA::ZeroConfig
