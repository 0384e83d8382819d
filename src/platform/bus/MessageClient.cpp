/*
 * Sends messages over a borrowed bus connection. The public calls share one path: Begin checks the
 * arguments, fixes the deadline and borrows the connection, then the call publishes or requests on
 * it and stores the outcome as the client's status. Each call returns true only when that status
 * is Sent. The next send overwrites the status, so a caller reads it before sending again.
 */
#include "platform/bus/MessageClient.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/bus/BusEndpoint.h"
#include "platform/bus/InboxSubject.h"
#include "platform/bus/SharedConnection.h"

namespace ORVA::ServiceBus::Controller {

namespace {

// True for a subject that addresses one destination and cannot alter the
// protocol line it is written into.
bool IsPlainDestination(const char* destination) {
  if (destination == nullptr || *destination == '\0') return false;
  // True at the start and after each dot, so "a..b" fails at its second dot and "a." at the final
  // return.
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

// Printable ASCII without the two characters that would need escaping in the
// JSON of the NATS handshake, where nats.c writes the name as it stands.
bool IsPlainIdentity(const std::string& id) {
  // An empty id passes, since all_of holds for an empty range.
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

DString SubjectOf(const char* destination, unsigned long number) {
  DString subject(destination);
  // Begin checks the destination without this suffix; a dot and digits keep a plain subject plain:
  // "orders" and 7 give "orders.7".
  subject.Append('.').Append(DString::From(number));
  return subject;
}

}  // namespace

MessageClient::MessageClient(int port, int instance)
    : Client(port, instance), holder_(SharedConnection::Holder()), settings_(nullptr) {}

MessageClient::MessageClient(ConnectionHolder& holder, const ConnectionSettings& settings,
                             std::string prefix_refusal)
    : Client(0, 0),
      holder_(holder),
      settings_(&settings),
      prefix_refusal_(std::move(prefix_refusal)) {
  // Begin checks SourceID() for both kinds of client, so the identity of the settings has to be
  // stored there too.
  SetSourceID(settings.source_id.c_str());
}

std::shared_ptr<BusConnection> MessageClient::Begin(const char* destination, int msTimeOut,
                                                    BusConnection::Deadline& deadline) {
  if (!IsPlainDestination(destination)) {
    SetStatus(SendStatus::Failed);
    return nullptr;
  }
  if (msTimeOut < 1) {
    SetStatus(SendStatus::TimedOut);
    return nullptr;
  }
  if (!IsPlainIdentity(SourceID())) {
    SetStatus(SendStatus::Failed);
    return nullptr;
  }
  // One absolute deadline covers borrowing and sending: of 500 ms, a connection that takes 200
  // leaves 300 for the answer.
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeOut);
  SetStatus(SendStatus::NotSent);
  SendStatus failure = SendStatus::NotSent;
  std::shared_ptr<BusConnection> connection;
  if (settings_ != nullptr) {
    connection = holder_.Borrow(*settings_, deadline, failure);
  } else {
    // Built for each send, so the environment and identity in force now decide which connection
    // fits.
    const ConnectionSettings settings{BusEndpoints(Port()), SourceID(), "", InboxPrefix()};
    connection = holder_.Borrow(settings, deadline, failure);
  }
  if (connection != nullptr) return connection;
  if (failure != SendStatus::InvalidEndpoint) {
    SetStatus(failure);
  } else {
    // For a client of the environment the prefix is read again here; the text stays empty when the
    // prefix is one the service answers.
    SetStatus(failure, settings_ != nullptr ? prefix_refusal_ : InboxPrefixRefusal());
  }
  return nullptr;
}

// The payload comes by value, as the client's own string.
bool MessageClient::Send(const char* destination, unsigned long number,
                         DString payload,  // NOLINT(performance-unnecessary-value-param)
                         DString& reply, int msTimeOut) {
  // Cleared before anything can fail, so no older answer survives a failed send. The payload is a
  // copy, so this cannot empty it.
  reply = DString();
  BusConnection::Deadline deadline;
  const std::shared_ptr<BusConnection> connection = Begin(destination, msTimeOut, deadline);
  if (connection == nullptr) return false;
  SetOutcome(connection->Request(SubjectOf(destination, number), payload, reply, deadline));
  return LastStatus() == SendStatus::Sent;
}

bool MessageClient::Send(const char* destination, unsigned long number,
                         DString payload,  // NOLINT(performance-unnecessary-value-param)
                         int msTimeOut) {
  BusConnection::Deadline deadline;
  const std::shared_ptr<BusConnection> connection = Begin(destination, msTimeOut, deadline);
  if (connection == nullptr) return false;
  SetOutcome(connection->Publish(SubjectOf(destination, number), payload, deadline));
  return LastStatus() == SendStatus::Sent;
}

bool MessageClient::Request(const char* subject, const DString& payload, DString& reply,
                            int msTimeOut) {
  // Here the payload is a reference, so it must not be the same string as `reply`, which is
  // emptied before the payload is sent.
  reply = DString();
  BusConnection::Deadline deadline;
  const std::shared_ptr<BusConnection> connection = Begin(subject, msTimeOut, deadline);
  if (connection == nullptr) return false;
  SetOutcome(connection->Request(subject, payload, reply, deadline));
  return LastStatus() == SendStatus::Sent;
}

}  // namespace ORVA::ServiceBus::Controller
