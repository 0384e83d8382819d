#include "servicebus/Client.h"

#include <algorithm>

#include "platform/bus/BusConnection.h"
#include "platform/bus/BusEndpoint.h"
#include "platform/bus/InboxSubject.h"
#include "platform/bus/SharedConnection.h"

namespace ORVA::ServiceBus::Controller {

namespace {

// Printable ASCII without the two characters that would need escaping in the
// JSON of the NATS handshake, where nats.c writes the name as it stands.
bool IsPlainIdentity(const std::string& id) {
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

}  // namespace

int Client::gDefMSTimeOut = 5000;
const char* Client::gProgramName = nullptr;

Client::Client(int port, int instance) : port_(port), instance_(instance) {}

Client::~Client() = default;

void Client::SetSourceID(const char* id) { source_id_ = id != nullptr ? id : ""; }

void Client::SetOutcome(const SendOutcome& outcome) {
  status_ = outcome.status;
  refusal_ = outcome.refusal;
}

std::shared_ptr<BusConnection> Client::Connection(Deadline deadline) {
  refusal_.clear();
  if (!IsPlainIdentity(source_id_)) {
    status_ = SendStatus::Failed;
    return nullptr;
  }
  SendOutcome failure;
  std::shared_ptr<BusConnection> connection = Lend(source_id_, deadline, failure);
  if (connection == nullptr) SetOutcome(failure);
  return connection;
}

std::shared_ptr<BusConnection> Client::Lend(const std::string& source_id, Deadline deadline,
                                            SendOutcome& failure) {
  std::shared_ptr<BusConnection> connection =
      SharedConnection::Borrow(BusEndpoints(port_), source_id, deadline, failure.status);
  if (failure.status == SendStatus::InvalidEndpoint) failure.refusal = InboxPrefixRefusal();
  return connection;
}

}  // namespace ORVA::ServiceBus::Controller
