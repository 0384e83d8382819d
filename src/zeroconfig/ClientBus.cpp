/*
 * Settles for each send which endpoints, inbox prefix, time-out and connection it uses. A null
 * holder_ selects the environment's way, where the methods ask for endpoints and prefix anew at
 * each call; with a holder they answer from the settings fixed in the constructor. Callers use the
 * same methods for both kinds of bus.
 */
#include "zeroconfig/ClientBus.h"

#include <algorithm>
#include <climits>
#include <string>

#include "platform/NoDestructor.h"
#include "platform/bus/BusEndpoint.h"
#include "platform/bus/BusNames.h"
#include "platform/bus/InboxSubject.h"
#include "platform/bus/SharedConnection.h"
#include "protocol/BusProtocol.h"

namespace ORVA::ZeroConfig {

namespace {

using ServiceBus::Controller::ConnectionHolder;
using ServiceBus::Controller::ConnectionSettings;
using ServiceBus::Controller::FixedMessageClient;
using ServiceBus::Controller::HeldMessageClient;
using ServiceBus::Controller::MessageClient;

ConnectionSettings SettingsOf(const ClientOptions& options) {
  ConnectionSettings settings;
  // Endpoints and prefix fall back on the environment separately, so a client may set one and
  // inherit the other.
  settings.endpoints = options.Urls.empty()
                           ? ServiceBus::Controller::BusEndpoints(kBusPort)
                           : ServiceBus::Controller::SplitEndpointList(options.Urls);
  settings.source_id = kSourceID;
  settings.name = options.Name;
  settings.inbox_prefix =
      options.InboxPrefix.empty() ? ServiceBus::Controller::InboxPrefix() : options.InboxPrefix;
  return settings;
}

// Names an inbox prefix the service would not answer; empty for one it would.
std::string RefusalOfPrefix(const ClientOptions& options, const std::string& prefix) {
  if (ServiceBus::Controller::IsAnsweredInboxPrefix(prefix)) return "";
  // The text names where the prefix came from, so a user knows what to change: a prefix x set in
  // the options gives inbox prefix "x", an inherited one starts with the variable's name.
  const std::string source =
      options.InboxPrefix.empty() ? ServiceBus::Controller::kInboxPrefixVariable : "inbox prefix";
  return source + " \"" + prefix + "\"";
}

}  // namespace

const std::shared_ptr<ClientBus>& ClientBus::Environment() {
  // Never destroyed, so that a call still running on another thread at exit
  // keeps its bus.
  static const Utility::NoDestructor<std::shared_ptr<ClientBus>> bus(std::make_shared<ClientBus>());
  return *bus;
}

ClientBus::ClientBus() = default;

// Members are initialised in the order the class declares them: prefix_refusal_ reads
// settings_.inbox_prefix, so settings_ must stay declared before it.
ClientBus::ClientBus(const ClientOptions& options)
    : timeout_(options.Timeout),
      holder_(std::make_unique<ConnectionHolder>()),
      settings_(SettingsOf(options)),
      prefix_refusal_(RefusalOfPrefix(options, settings_.inbox_prefix)) {}

ClientBus::~ClientBus() = default;

std::unique_ptr<MessageClient> ClientBus::NewMessageClient() const {
  if (holder_ == nullptr) {
    auto client = std::make_unique<FixedMessageClient>(kBusPort, kBusInstance);
    client->SetSourceID(kSourceID);
    return client;
  }
  return std::make_unique<HeldMessageClient>(*holder_, settings_, prefix_refusal_);
}

int ClientBus::TimeOutMs() const {
  // Zero, which the default constructor leaves, stands for the library's default time-out.
  if (timeout_.count() == 0) return ServiceBus::Controller::Client::gDefMSTimeOut;
  // Clamped before the cast, so that a long time-out cannot overflow int: -5000 becomes -1, and
  // anything above INT_MAX becomes INT_MAX.
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(timeout_.count(), -1, INT_MAX));
}

std::vector<std::string> ClientBus::Endpoints() const {
  return holder_ != nullptr ? settings_.endpoints : ServiceBus::Controller::BusEndpoints(kBusPort);
}

std::string ClientBus::PrefixRefusal() const {
  return holder_ != nullptr ? prefix_refusal_ : ServiceBus::Controller::InboxPrefixRefusal();
}

std::shared_ptr<ServiceBus::Controller::BusConnection> ClientBus::Borrow(
    const std::vector<std::string>& endpoints,
    ServiceBus::Controller::BusConnection::Deadline deadline,
    ServiceBus::Controller::SendStatus& failure) const {
  if (holder_ == nullptr) {
    // Uses the endpoints the caller was given rather than reading them again, so a change of the
    // environment in between cannot split one send over two lists; the prefix is read now.
    const ConnectionSettings settings{endpoints, kSourceID, "",
                                      ServiceBus::Controller::InboxPrefix()};
    return ServiceBus::Controller::SharedConnection::Holder().Borrow(settings, deadline, failure);
  }
  // The endpoints passed in are not looked at here, as settings_ holds the same fixed list that
  // Endpoints() returns.
  return holder_->Borrow(settings_, deadline, failure);
}

}  // namespace ORVA::ZeroConfig
