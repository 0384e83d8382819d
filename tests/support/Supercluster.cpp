#include "support/Supercluster.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "support/Eventually.h"
#include "support/JetStreamCluster.h"

namespace zeroconfig::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kJoinBound = 30s;

std::string LoopbackUrl(int port) { return "nats://127.0.0.1:" + std::to_string(port); }

// Whether the names of `gateways` (a /gatewayz map) hold every region of
// `regions` but `own`.
bool HasEvery(const nlohmann::json& gateways, const std::vector<std::string>& regions,
              const std::string& own) {
  for (const std::string& region : regions) {
    if (region != own && !gateways.contains(region)) return false;
  }
  return true;
}

}  // namespace

Supercluster::Supercluster(std::vector<std::string> regions, std::string every_server)
    : regions_(std::move(regions)), every_server_(std::move(every_server)) {
  if (!StartOnFreePorts([this] { Start(); })) {
    throw std::runtime_error("the regions' servers did not start");
  }
  if (!AwaitJoined(kJoinBound)) throw std::runtime_error("the regions did not join");
}

Supercluster::~Supercluster() {
  // The servers first, so that no relay is gone under a server that uses it.
  servers_.clear();
  relays_.clear();
}

void Supercluster::Start() {
  servers_.clear();
  relays_.clear();
  std::vector<std::vector<int>> route_ports(regions_.size());
  std::vector<int> gateway_ports;
  for (std::size_t r = 0; r < regions_.size(); ++r) {
    for (std::size_t i = 0; i < kServersPerRegion; ++i) {
      route_ports[r].push_back(UnusedLoopbackPort());
      gateway_ports.push_back(UnusedLoopbackPort());
      relays_.push_back(std::make_unique<ConnectRelay>(
          gateway_ports.back(), "gateway", [this, region = regions_[r]](const std::string& dialer) {
            return Separated(dialer, region);
          }));
    }
  }
  // Each region's entry of the gateways' list: its servers' relays.
  std::vector<std::string> entries;
  for (std::size_t r = 0; r < regions_.size(); ++r) {
    std::string urls;
    for (std::size_t i = 0; i < kServersPerRegion; ++i) {
      if (!urls.empty()) urls += ", ";
      urls += LoopbackUrl(relays_[r * kServersPerRegion + i]->port());
    }
    entries.push_back("    {name: " + regions_[r] + ", urls: [" + urls + "]}");
  }
  for (std::size_t r = 0; r < regions_.size(); ++r) {
    std::string gateways;
    for (std::size_t other = 0; other < regions_.size(); ++other) {
      if (other != r) gateways += entries[other] + "\n";
    }
    for (std::size_t i = 0; i < kServersPerRegion; ++i) {
      const std::size_t n = r * kServersPerRegion + i;
      // The server advertises its relay, so that a region that learns of it
      // from another server dials it through the relay too.
      servers_.push_back(std::make_unique<JetStreamServer>(
          ClusterNodeConfig(regions_[r], i, route_ports[r]) +
          "\nserver_tags: [\"region:" + regions_[r] + "\"]\ngateway {\n  name: " + regions_[r] +
          "\n  listen: 127.0.0.1:" + std::to_string(gateway_ports[n]) +
          "\n  advertise: 127.0.0.1:" + std::to_string(relays_[n]->port()) + "\n  gateways: [\n" +
          gateways + "  ]\n}\n" + every_server_));
    }
  }
}

std::size_t Supercluster::RegionIndex(const std::string& region) const {
  for (std::size_t r = 0; r < regions_.size(); ++r) {
    if (regions_[r] == region) return r;
  }
  throw std::out_of_range("no region " + region);
}

NatsServer& Supercluster::server(const std::string& region, std::size_t index) {
  return servers_.at(RegionIndex(region) * kServersPerRegion + index)->server();
}

std::string Supercluster::urls(const std::string& region) const {
  const std::size_t r = RegionIndex(region);
  std::string list;
  for (std::size_t i = 0; i < kServersPerRegion; ++i) {
    if (!list.empty()) list += ",";
    list += servers_[r * kServersPerRegion + i]->url();
  }
  return list;
}

void Supercluster::Cut(const std::string& region) {
  const std::lock_guard lock(mutex_);
  cut_.insert(region);
}

void Supercluster::Heal(const std::string& region) {
  const std::lock_guard lock(mutex_);
  cut_.erase(region);
}

bool Supercluster::Separated(const std::string& a, const std::string& b) const {
  const std::lock_guard lock(mutex_);
  return a != b && (cut_.contains(a) || cut_.contains(b));
}

bool Supercluster::Joined() {
  for (std::size_t r = 0; r < regions_.size(); ++r) {
    for (std::size_t i = 0; i < kServersPerRegion; ++i) {
      const NatsServer& node = servers_[r * kServersPerRegion + i]->server();
      try {
        const nlohmann::json gatewayz = nlohmann::json::parse(node.Monitor("/gatewayz"));
        const nlohmann::json jsz = nlohmann::json::parse(node.Monitor("/jsz"));
        if (!HasEvery(gatewayz.value("outbound_gateways", nlohmann::json::object()), regions_,
                      regions_[r]) ||
            jsz.value("meta_cluster", nlohmann::json::object()).value("leader", "").empty()) {
          return false;
        }
      } catch (const std::exception&) {
        return false;
      }
    }
  }
  return true;
}

bool Supercluster::AwaitJoined(std::chrono::milliseconds bound) {
  return Eventually([this] { return Joined(); }, bound);
}

}  // namespace zeroconfig::testing
