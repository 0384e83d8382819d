#include "zeroconfig/Announcement.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "json/FastJsonEncoder.h"
#include "platform/text/DString.h"
#include "protocol/BusProtocol.h"
#include "protocol/MessageShapes.h"
#include "protocol/RandomId.h"
#include "servicebus/Client.h"
#include "zeroconfig/Announcer.h"
#include "zeroconfig/ClientBus.h"

namespace ORVA::ZeroConfig {

namespace {

constexpr std::int32_t kMaxTcpPort = 65535;

std::uint32_t Unsigned(std::int64_t value) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// `text` in a buffer of its own length: the encoder's result keeps room for
// a long rendering, which an announcement would hold for its whole life.
DString Compact(const DString& text) { return DString(text.data(), text.GetLength()); }

DString TextOf(const std::string& text) { return DString(text.data(), text.size()); }

// The announcement request (UTF-8 JSON) for `node`, made by `owner`.
DString AnnouncementOf(const ServiceNode& node, std::chrono::seconds ttl,
                       const std::string& owner) {
  FastJsonEncoder<DString> encoder;
  encoder.Set(kServiceTypeMember, DString(node.ServiceType.data(), node.ServiceType.size()));
  encoder.Set(kServiceNameMember, DString(node.ServiceName.data(), node.ServiceName.size()));
  encoder.Set(kDisplayTextMember, DString(node.DisplayText.data(), node.DisplayText.size()));
  encoder.Set(kHostNameMember, DString(node.HostName.data(), node.HostName.size()));
  encoder.Set(kIPAddressMember, DString(node.IPAddress.data(), node.IPAddress.size()));
  encoder.Set(kTCPPortMember, Unsigned(node.TCPPort));
  encoder.Set(kMessageMember, DString(node.JSON.data(), node.JSON.size()));
  encoder.Set(kTtlMember, Unsigned(ttl.count()));
  encoder.Set(kOwnerMember, TextOf(owner));
  return Compact(encoder.ToString());
}

DString WithdrawalOf(const ServiceNode& node, const std::string& owner) {
  FastJsonEncoder<DString> encoder;
  encoder.Set(kServiceTypeMember, TextOf(node.ServiceType));
  encoder.Set(kServiceNameMember, TextOf(node.ServiceName));
  encoder.Set(kOwnerMember, TextOf(owner));
  return Compact(encoder.ToString());
}

// Why the announcement of `node` as `request` cannot be sent: a port it
// cannot carry, a text holding a NUL character (which it would cut short),
// or a request larger than the service takes. Empty when it can be sent.
std::string RefusalBeforeSending(const ServiceNode& node, const DString& request) {
  if (node.TCPPort < 0 || node.TCPPort > kMaxTcpPort) {
    return "TCPPort must be from 0 to " + std::to_string(kMaxTcpPort);
  }
  const std::pair<const char*, const std::string*> texts[] = {
      {"ServiceType", &node.ServiceType}, {"ServiceName", &node.ServiceName},
      {"DisplayText", &node.DisplayText}, {"HostName", &node.HostName},
      {"IPAddress", &node.IPAddress},     {"JSON", &node.JSON}};
  for (const auto& [name, text] : texts) {
    if (text->find('\0') != std::string::npos) return std::string(name) + " holds a NUL character";
  }
  const auto size = static_cast<std::size_t>(request.GetLength());
  if (size > kMaxAnnouncementBytes) {
    return "the announcement takes " + std::to_string(size) + " bytes, more than the " +
           std::to_string(kMaxAnnouncementBytes) + " the service takes";
  }
  return {};
}

}  // namespace

// The node this object announces, handed to the process's announcer.
class Announcement::Registration {
 public:
  explicit Registration(std::shared_ptr<Announcer::Node> node) : node_(std::move(node)) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Announcer::Stop(*node_); }

  const Announcer::Node& node() const { return *node_; }

 private:
  const std::shared_ptr<Announcer::Node> node_;
};

// Each object announces under an owner token of its own, which only its
// requests carry.
Announcement::Announcement(ServiceNode node, std::chrono::seconds ttl)
    : Announcement(nullptr, std::move(node), ttl) {}

Announcement::Announcement(Client& client, ServiceNode node, std::chrono::seconds ttl)
    : Announcement(client.bus_, std::move(node), ttl) {}

Announcement::Announcement(std::shared_ptr<ClientBus> bus, ServiceNode node,
                           std::chrono::seconds ttl) {
  const std::string owner = NewRandomId();
  DString request = AnnouncementOf(node, ttl, owner);
  std::string refusal = RefusalBeforeSending(node, request);
  const ClientBus& route = bus != nullptr ? *bus : *ClientBus::Environment();
  registration_ = std::make_unique<Registration>(
      Announcer::Start({std::hash<std::string>{}(node.ServiceType + '\n' + node.ServiceName),
                        std::move(request), WithdrawalOf(node, owner), ttl, route.Endpoints(),
                        std::chrono::milliseconds(route.TimeOutMs()), std::move(refusal)},
                       std::move(bus)));
}

Announcement::Announcement(Announcement&& other) noexcept = default;
Announcement& Announcement::operator=(Announcement&& other) noexcept = default;
Announcement::~Announcement() = default;

Announcement::State Announcement::state() const {
  return registration_ != nullptr ? Announcer::StateOf(registration_->node()) : State::Withdrawn;
}

std::string Announcement::reason() const {
  return registration_ != nullptr ? Announcer::ReasonOf(registration_->node()) : std::string();
}

Announcement::State Announcement::WaitForAnswer(std::chrono::milliseconds timeout) const {
  return registration_ != nullptr ? Announcer::WaitForAnswer(registration_->node(), timeout)
                                  : State::Withdrawn;
}

}  // namespace ORVA::ZeroConfig
