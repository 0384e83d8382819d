#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/FakeServers.h"
#include "support/JetStreamServer.h"

namespace zeroconfig::testing {

// Regions on loopback: each region one JetStream cluster of three
// nats-servers, the cluster named after the region and its servers
// "<region>-<index>" tagged "region:<region>", the clusters joined by
// gateways into one supercluster with one JetStream meta group. Every
// gateway connection passes a ConnectRelay, so that a test can cut a region
// off from the others and heal the cut.
//
//   Supercluster regions;                 // A, B and C
//   regions.server("B", 0).url();
//   regions.Cut("C"); ... regions.Heal("C");
//
// The constructor returns once every server has its gateways to every other
// region and knows the meta group's leader; it throws std::runtime_error when
// that did not come within a while. Nine servers: tests that start one run
// alone (RUN_SERIAL).
class Supercluster {
 public:
  static constexpr std::size_t kServersPerRegion = 3;

  // `every_server` is added to each server's configuration (users, say).
  explicit Supercluster(std::vector<std::string> regions = {"A", "B", "C"},
                        std::string every_server = {});
  Supercluster(const Supercluster&) = delete;
  Supercluster& operator=(const Supercluster&) = delete;
  ~Supercluster();

  const std::vector<std::string>& regions() const { return regions_; }
  // Server `index` of `region`.
  NatsServer& server(const std::string& region, std::size_t index);
  // The client URLs of `region`'s servers, a comma list.
  std::string urls(const std::string& region) const;

  // Parts `region` from every other region: the gateway connections between
  // them close and none is taken until Heal.
  void Cut(const std::string& region);
  void Heal(const std::string& region);

  // Whether every server has its gateway to every other region (each
  // server dials one server of every other region, so that the regions are
  // joined both ways) and knows the meta group's leader.
  bool Joined();
  // Polls Joined until it holds, at most `bound`; true when it did.
  bool AwaitJoined(std::chrono::milliseconds bound);

 private:
  // Whether the gateway connections between `a` and `b` are to close.
  bool Separated(const std::string& a, const std::string& b) const;
  // Index of `region` in regions_; throws std::out_of_range for another.
  std::size_t RegionIndex(const std::string& region) const;
  void Start();

  const std::vector<std::string> regions_;
  const std::string every_server_;
  mutable std::mutex mutex_;
  std::set<std::string> cut_;
  // kServersPerRegion of each region, in the order of regions_.
  std::vector<std::unique_ptr<ConnectRelay>> relays_;
  std::vector<std::unique_ptr<JetStreamServer>> servers_;
};

}  // namespace zeroconfig::testing
