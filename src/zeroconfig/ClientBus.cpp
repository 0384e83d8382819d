#include "zeroconfig/ClientBus.h"

#include <algorithm>
#include <climits>
#include <string>

#include "platform/bus/BusEndpoint.h"
#include "platform/bus/BusNames.h"
#include "platform/bus/InboxSubject.h"
#include "zeroconfig/BusProtocol.h"

namespace ORVA::ZeroConfig {

namespace {

using ServiceBus::Controller::ConnectionHolder;
using ServiceBus::Controller::ConnectionSettings;
using ServiceBus::Controller::FixedMessageClient;
using ServiceBus::Controller::HeldMessageClient;
using ServiceBus::Controller::MessageClient;

ConnectionSettings SettingsOf(const ClientOptions& options) {
  ConnectionSettings settings;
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
std::string PrefixRefusal(const ClientOptions& options, const std::string& prefix) {
  if (ServiceBus::Controller::IsAnsweredInboxPrefix(prefix)) return "";
  const std::string source =
      options.InboxPrefix.empty() ? ServiceBus::Controller::kInboxPrefixVariable : "inbox prefix";
  return source + " \"" + prefix + "\"";
}

}  // namespace

ClientBus::ClientBus() = default;

ClientBus::ClientBus(const ClientOptions& options)
    : timeout_(options.Timeout),
      holder_(std::make_unique<ConnectionHolder>()),
      settings_(SettingsOf(options)),
      prefix_refusal_(PrefixRefusal(options, settings_.inbox_prefix)) {}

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
  if (timeout_.count() == 0) return ServiceBus::Controller::Client::gDefMSTimeOut;
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(timeout_.count(), -1, INT_MAX));
}

}  // namespace ORVA::ZeroConfig
