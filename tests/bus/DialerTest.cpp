// How the bus client dials a list of endpoints: within the send's time-out
// whatever the list holds, time an endpoint leaves unused going to the ones
// after it, name lookups bounded, refusals that end the dial, and a socket
// that child processes do not inherit.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bus/BusSocket.h"
#include "platform/bus/Dialer.h"
#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "support/FakeServers.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"
#include "support/ToolProcess.h"

namespace zeroconfig::testing {
namespace {

using ORVA::DString;
using ORVA::ServiceBus::Controller::Dialer;
using ORVA::ServiceBus::Controller::FixedMessageClient;
using ORVA::ServiceBus::Controller::LookUpHost;
using ORVA::ServiceBus::Controller::SendStatus;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous room for scheduling on a loaded machine, above a time-out.
constexpr milliseconds kSlack(500);

std::string LoopbackUrl(int port) { return "nats://127.0.0.1:" + std::to_string(port); }

std::string Repeated(const std::string& url, int times) {
  std::string list;
  for (int i = 0; i < times; ++i) list += (i == 0 ? "" : ",") + url;
  return list;
}

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A server with a peer that answers "here" on Dial.1.
class DialerTest : public ::testing::Test {
 protected:
  // One answered send through the library's client to the endpoints of
  // `list`; its status, and in `elapsed` how long it took.
  static SendStatus SendVia(const std::string& list, int time_out, milliseconds& elapsed) {
    const ScopedBusUrl endpoints(list);
    FixedMessageClient client(UnusedLoopbackPort(), 1);
    DString reply;
    const auto start = Clock::now();
    client.Send("Dial", 1, DString("q"), reply, time_out);
    elapsed = Since(start);
    if (client.LastStatus() == SendStatus::Sent) {
      EXPECT_EQ(std::string(reply.data(), reply.size()), "here");
    }
    return client.LastStatus();
  }

  NatsServer server_;
  Responder peer_{server_.url(), "Dial.1", Responder::Answer("here")};
};

TEST_F(DialerTest, EveryListEndsWithinTheTimeOutAndReachesTheServerWhenThereIsTime) {
  const BlackHole hole;
  const RecordingServer mute;  // greets, then never answers the handshake
  const std::string refused = LoopbackUrl(UnusedLoopbackPort());
  const std::string black = LoopbackUrl(hole.port());
  const std::string good = server_.url();
  const struct {
    const char* label;
    std::string list;
    int time_out;
    SendStatus status;
  } cases[] = {
      // Each refusal leaves its share to those after it. A refusal costs a
      // dialing thread's start, which a loaded machine can stretch to
      // milliseconds: a hundred of them fit the time-out with room to spare.
      {"100 refused, then the server", Repeated(refused, 100) + "," + good, 2000, SendStatus::Sent},
      {"black holes, then the server", Repeated(black, 3) + "," + good, 2000, SendStatus::Sent},
      {"a stalled handshake, then the server", LoopbackUrl(mute.port()) + "," + good, 1000,
       SendStatus::Sent},
      {"an unknown host, then the server", "nats://no-such-host.invalid:4222," + good, 5000,
       SendStatus::Sent},
      {"2000 black holes", Repeated(black, 2000), 2000, SendStatus::NoBus},
      {"a stalled handshake", LoopbackUrl(mute.port()), 500, SendStatus::NoBus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    milliseconds elapsed{};
    EXPECT_EQ(SendVia(c.list, c.time_out, elapsed), c.status);
    EXPECT_LT(elapsed, milliseconds(c.time_out) + kSlack);
  }
}

TEST_F(DialerTest, RefusedLoginEndsTheDial) {
  const NatsServer guarded({"--user", "app", "--pass", "Pw-r1ght-7f3q"});
  const std::string list =
      "nats://app:Pw-wr0ng-2k9x@127.0.0.1:" + std::to_string(guarded.port()) + "," + server_.url();
  milliseconds elapsed{};
  EXPECT_EQ(SendVia(list, 5000, elapsed), SendStatus::NotAuthorized);
  EXPECT_LT(elapsed, milliseconds(1000));
  EXPECT_TRUE(peer_.Received().empty());
}

TEST_F(DialerTest, ListMixingSchemesIsRefusedAsAWhole) {
  const std::string tls = "tls://127.0.0.1:" + std::to_string(server_.port());
  const std::string lists[] = {
      tls + "," + server_.url(),
      server_.url() + "," + tls,
      "tsl://127.0.0.1:" + std::to_string(server_.port()),
      "http://127.0.0.1:" + std::to_string(server_.port()),
  };
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    milliseconds elapsed{};
    EXPECT_EQ(SendVia(list, 5000, elapsed), SendStatus::InvalidEndpoint);
    EXPECT_LT(elapsed, milliseconds(1000));
  }
  EXPECT_TRUE(peer_.Received().empty());
  // The same server through a list of one kind.
  milliseconds elapsed{};
  EXPECT_EQ(SendVia(server_.url() + ", " + server_.url(), 5000, elapsed), SendStatus::Sent);
}

TEST_F(DialerTest, HangingNameLookupIsGivenUpWithinItsShare) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const Dialer dialer([](natsOptions*) { return NATS_OK; },
                      [released](const std::string& host) {
                        if (host == "stalled.test") released.wait();
                        return LookUpHost(host);
                      });
  const struct {
    std::vector<std::string> endpoints;
    int time_out;
    bool connects;
  } cases[] = {
      {{"nats://stalled.test:4222", server_.url()}, 1000, true},
      {{"nats://stalled.test:4222"}, 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoints.front() + " within " + std::to_string(c.time_out));
    SendStatus failure = SendStatus::NotSent;
    const auto start = Clock::now();
    natsConnection* const connection =
        dialer.Dial(c.endpoints, start + milliseconds(c.time_out), failure);
    const milliseconds elapsed = Since(start);
    EXPECT_EQ(connection != nullptr, c.connects);
    if (connection == nullptr) {
      EXPECT_EQ(failure, SendStatus::NoBus);
    }
    natsConnection_Destroy(connection);
    // The stalled endpoint had its share, half or all of the time-out.
    EXPECT_GE(elapsed, milliseconds(c.time_out / 2 - 50));
    EXPECT_LT(elapsed, milliseconds(c.time_out) + kSlack);
  }
  release.set_value();
}

// The socket inodes among a listing of /proc/<pid>/fd as `ls -l` prints it.
std::set<std::string> SocketsListed(const std::string& listing) {
  std::set<std::string> sockets;
  for (std::size_t at = listing.find("socket:["); at != std::string::npos;
       at = listing.find("socket:[", at + 1)) {
    sockets.insert(listing.substr(at, listing.find(']', at) - at + 1));
  }
  return sockets;
}

std::set<std::string> OwnSockets() {
  std::set<std::string> sockets;
  DIR* const descriptors = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(descriptors)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0) {
      const std::set<std::string> found = SocketsListed(target);
      sockets.insert(found.begin(), found.end());
    }
  }
  closedir(descriptors);
  return sockets;
}

TEST_F(DialerTest, ChildProcessDoesNotInheritTheConnection) {
  const ScopedBusUrl endpoint(server_.url());
  const std::set<std::string> before = OwnSockets();
  FixedMessageClient client(UnusedLoopbackPort(), 1);
  DString reply;
  ASSERT_TRUE(client.Send("Dial", 1, DString("q"), reply, 5000));
  std::set<std::string> connection;
  for (const std::string& socket : OwnSockets()) {
    if (before.count(socket) == 0) connection.insert(socket);
  }
  ASSERT_FALSE(connection.empty());

  // The client's connection is open while the child runs.
  const ToolProcess::Result child = ToolProcess::Run("/bin/ls", {"-l", "/proc/self/fd/"});
  ASSERT_EQ(child.status, 0) << child.err;
  for (const std::string& socket : SocketsListed(child.out)) {
    EXPECT_EQ(connection.count(socket), 0u) << socket << " inherited";
  }
  EXPECT_TRUE(client.Send("Dial", 1, DString("q"), reply, 5000));
}

// Those of `sockets` that a child started now inherits.
std::set<std::string> InheritedBy(const std::set<std::string>& sockets) {
  const ToolProcess::Result child = ToolProcess::Run("/bin/ls", {"-l", "/proc/self/fd/"});
  EXPECT_EQ(child.status, 0) << child.err;
  std::set<std::string> inherited;
  for (const std::string& socket : SocketsListed(child.out)) {
    if (sockets.count(socket) != 0) inherited.insert(socket);
  }
  return inherited;
}

TEST_F(DialerTest, CloseOnExecHoldsWhateverTheUrlNamesTheServerBy) {
  const std::string port = std::to_string(server_.port());
  for (const std::string& url : {"nats://127.0.0.1:" + port, "nats://localhost:" + port}) {
    SCOPED_TRACE(url);
    const std::set<std::string> before = OwnSockets();
    // nats.c itself, as the service dials: the URL as given, a host name
    // resolved by nats.c.
    natsConnection* connection = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&connection, url.c_str()), NATS_OK);
    std::set<std::string> added;
    for (const std::string& socket : OwnSockets()) {
      if (before.count(socket) == 0) added.insert(socket);
    }
    ASSERT_FALSE(added.empty());
    ORVA::ServiceBus::Controller::MarkCloseOnExec(connection);
    EXPECT_TRUE(InheritedBy(added).empty());
    natsConnection_Destroy(connection);
  }
}

}  // namespace
}  // namespace zeroconfig::testing
