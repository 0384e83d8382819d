// examples/registry/announcers.conf at work: the service's user runs the
// registry, an announcer announces, and a plain application may query but
// not announce.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/ScopedBusUrl.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "support/WatchRecorder.h"
#include "zeroconfig/Watch.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

std::string ReadExample() {
  std::ifstream in(std::string(ZEROCONFIG_EXAMPLES_DIR) + "/registry/announcers.conf");
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string UrlOf(const NatsServer& server, const std::string& user, const std::string& password) {
  return "nats://" + user + ":" + password + "@127.0.0.1:" + std::to_string(server.port());
}

// The environment the example reads: its store folder and the passwords.
struct ExampleEnvironment {
  ExampleEnvironment() {
    setenv("STORE_DIR", store.path().c_str(), 1);
    setenv("APP_PASSWORD", "app-secret", 1);
    setenv("ANNOUNCER_PASSWORD", "announcer-secret", 1);
    setenv("SERVICE_PASSWORD", "service-secret", 1);
  }
  const TempDirectory store;
};

// The example's server, and the service on it as its own user.
class RegistryPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.Announce")) << service.Stderr();
  }

  const ExampleEnvironment environment;
  const NatsServer bus{{}, ReadExample()};
  ToolProcess service{ZEROCONFIG_SERVICE_PATH,
                      {"--registry"},
                      {"ORVA_BUS_URL=" + UrlOf(bus, "service", "service-secret")}};
};

TEST_F(RegistryPermissionsTest, OnlyAnnouncersAnnounce) {
  const nlohmann::json announcement = {
      {"ServiceType", "orva,Drevo"}, {"ServiceName", "d1"}, {"TCPPort", 7410}, {"TTL", 60}};
  EXPECT_EQ(BusRequest(UrlOf(bus, "announcer", "announcer-secret"), "ZeroConfig.Announce",
                       announcement.dump()),
            R"({"Accepted":true})");
  nlohmann::json intruder = announcement;
  intruder["ServiceName"] = "d2";
  EXPECT_EQ(
      BusRequest(UrlOf(bus, "app", "app-secret"), "ZeroConfig.Announce", intruder.dump(), 500), "");
  // Nor can an application write the bucket itself.
  EXPECT_EQ(BusRequest(UrlOf(bus, "app", "app-secret"), "$KV.ZeroConfig-Registry.x", "{}", 500),
            "");

  const ScopedBusUrl app(UrlOf(bus, "app", "app-secret"));
  std::vector<ORVA::ZeroConfig::ServiceNode> nodes;
  ORVA::ZeroConfig::ZeroConfig::Query("orva,Drevo", nodes);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].ServiceName, "d1");
  EXPECT_EQ(service.Stderr().find("warning"), std::string::npos) << service.Stderr();
}

TEST_F(RegistryPermissionsTest, AnApplicationWatchesWithWhatTheExampleGrants) {
  const ScopedBusUrl app(UrlOf(bus, "app", "app-secret"));
  WatchRecorder recorder;
  const ORVA::ZeroConfig::Watch watch("orva,Drevo", recorder.Handler());
  ASSERT_TRUE(recorder.WaitFor({WatchEvent::InSync, ""}));
  const nlohmann::json announcement = {
      {"ServiceType", "orva,Drevo"}, {"ServiceName", "d1"}, {"TCPPort", 7410}, {"TTL", 60}};
  EXPECT_EQ(BusRequest(UrlOf(bus, "announcer", "announcer-secret"), "ZeroConfig.Announce",
                       announcement.dump()),
            R"({"Accepted":true})");
  EXPECT_TRUE(recorder.WaitFor({WatchEvent::Added, "d1"}));
  EXPECT_EQ(service.Stderr().find("warning"), std::string::npos) << service.Stderr();
}

}  // namespace
}  // namespace zeroconfig::testing
