#include "platform/bus/MessageClient.h"

#include <chrono>
#include <utility>

#include "platform/bus/BusConnection.h"

namespace ORVA::ServiceBus::Controller {

namespace {

// True for a subject that addresses one destination and cannot alter the
// protocol line it is written into.
bool IsPlainDestination(const char* destination) {
  if (destination == nullptr || *destination == '\0') return false;
  bool token_empty = true;
  for (const char* p = destination; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '.') {
      if (token_empty) return false;
      token_empty = true;
    } else if (c <= 0x20 || c >= 0x7f || c == '*' || c == '>') {
      return false;
    } else {
      token_empty = false;
    }
  }
  return !token_empty;
}

DString SubjectOf(const char* destination, unsigned long number) {
  DString subject(destination);
  subject.Append('.').Append(DString::From(number));
  return subject;
}

}  // namespace

std::shared_ptr<BusConnection> MessageClient::Begin(const char* destination, int msTimeOut,
                                                    Deadline& deadline) {
  if (!IsPlainDestination(destination)) {
    SetStatus(SendStatus::Failed);
    return nullptr;
  }
  if (msTimeOut < 1) {
    SetStatus(SendStatus::TimedOut);
    return nullptr;
  }
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeOut);
  return Connection(deadline);
}

// The payload comes by value, as the client's own string.
bool MessageClient::Send(const char* destination, unsigned long number,
                         DString payload,  // NOLINT(performance-unnecessary-value-param)
                         DString& reply, int msTimeOut) {
  reply = DString();
  Deadline deadline;
  const std::shared_ptr<BusConnection> connection = Begin(destination, msTimeOut, deadline);
  if (connection == nullptr) return false;
  SetOutcome(connection->Request(SubjectOf(destination, number), payload, reply, deadline));
  return LastStatus() == SendStatus::Sent;
}

bool MessageClient::Send(const char* destination, unsigned long number,
                         DString payload,  // NOLINT(performance-unnecessary-value-param)
                         int msTimeOut) {
  Deadline deadline;
  const std::shared_ptr<BusConnection> connection = Begin(destination, msTimeOut, deadline);
  if (connection == nullptr) return false;
  SetOutcome(connection->Publish(SubjectOf(destination, number), payload, deadline));
  return LastStatus() == SendStatus::Sent;
}

HeldMessageClient::HeldMessageClient(ConnectionHolder& holder, const ConnectionSettings& settings,
                                     std::string prefix_refusal)
    : MessageClient(0, 0),
      holder_(holder),
      settings_(settings),
      prefix_refusal_(std::move(prefix_refusal)) {
  SetSourceID(settings_.source_id.c_str());
}

std::shared_ptr<BusConnection> HeldMessageClient::Lend(const std::string& /*source_id*/,
                                                       Deadline deadline, SendOutcome& failure) {
  std::shared_ptr<BusConnection> connection = holder_.Borrow(settings_, deadline, failure.status);
  if (failure.status == SendStatus::InvalidEndpoint) failure.refusal = prefix_refusal_;
  return connection;
}

}  // namespace ORVA::ServiceBus::Controller
