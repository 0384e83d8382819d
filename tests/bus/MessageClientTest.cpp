#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bus/BusEndpoint.h"
#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "protocol/BusProtocol.h"
#include "support/NatsServer.h"
#include "support/Responder.h"
#include "support/ScopedBusUrl.h"

namespace {

using ORVA::DString;
using ORVA::ServiceBus::Controller::FixedMessageClient;
using ORVA::ServiceBus::Controller::SendStatus;
using ORVA::ServiceBus::Controller::SplitEndpointList;
using zeroconfig::testing::NatsServer;
using zeroconfig::testing::ReceivedMessage;
using zeroconfig::testing::Responder;
using zeroconfig::testing::ScopedBusUrl;
using zeroconfig::testing::UnusedLoopbackPort;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr int kShortTimeOut = 300;   // for sends that are meant to time out
constexpr int kLongTimeOut = 5000;   // for sends that must end long before it
constexpr milliseconds kFast(1000);  // "at once", generously
constexpr char kIdentity[] = "ZC.Client";

std::string_view View(const DString& s) { return {s.data(), s.size()}; }

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(EndpointListTest, SplitsAtCommasAndDropsBlankEntries) {
  const struct {
    std::string_view list;
    std::vector<std::string> endpoints;
  } cases[] = {
      {"nats://a:1", {"nats://a:1"}},
      {"nats://a:1,tls://u:p@b:2", {"nats://a:1", "tls://u:p@b:2"}},
      {" nats://a:1 ,\tnats://b:2\n", {"nats://a:1", "nats://b:2"}},
      {",nats://a:1,, ,", {"nats://a:1"}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitEndpointList(c.list), c.endpoints) << c.list;
}

// One server for the test process; ORVA_BUS_URL points every client at it.
class MessageClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<NatsServer>();
    setenv("ORVA_BUS_URL", server_->url().c_str(), 1);
  }
  static void TearDownTestSuite() { server_.reset(); }

  // A client under the library's identity; its own port is never used here.
  static std::unique_ptr<FixedMessageClient> MakeClient() {
    auto client = std::make_unique<FixedMessageClient>(UnusedLoopbackPort(), 1);
    client->SetSourceID(kIdentity);
    return client;
  }

  static inline std::unique_ptr<NatsServer> server_;
};

TEST_F(MessageClientTest, AnsweredSendDeliversExactBytesUnderSubjectAndIdentity) {
  const std::string answer = "answer \x80\xe9\xff\0tail"s;
  const Responder peer(server_->url(), ORVA::ZeroConfig::kQuerySubject, Responder::Answer(answer));
  const auto client = MakeClient();
  EXPECT_EQ(client->LastStatus(), SendStatus::NotSent);

  constexpr std::string_view kPayload = "{\r\n  \"k\" : \"\xe9\"\r\n}\0x"sv;
  const DString payload(kPayload.data(), kPayload.size());
  DString reply;
  EXPECT_TRUE(client->Send("ZeroConfig", 7094, payload, reply, kLongTimeOut));
  EXPECT_EQ(client->LastStatus(), SendStatus::Sent);
  EXPECT_EQ(View(reply), answer);

  const std::vector<ReceivedMessage> received = peer.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].subject, ORVA::ZeroConfig::kQuerySubject);
  EXPECT_EQ(received[0].payload, kPayload);
  EXPECT_EQ(received[0].Header("Orva-Source"), kIdentity);
}

TEST_F(MessageClientTest, UnansweredSendIsPublishedAndFlushed) {
  const Responder peer(server_->url(), ORVA::ZeroConfig::kConfirmSubject, Responder::Silent());
  const auto client = MakeClient();

  EXPECT_TRUE(client->Send("ZeroConfig", 5110, DString("command"), kLongTimeOut));
  EXPECT_EQ(client->LastStatus(), SendStatus::Sent);

  ASSERT_TRUE(peer.WaitForMessages(1, kLongTimeOut));
  const ReceivedMessage received = peer.Received().at(0);
  EXPECT_EQ(received.subject, ORVA::ZeroConfig::kConfirmSubject);
  EXPECT_EQ(received.payload, "command");
  EXPECT_EQ(received.Header("Orva-Source"), kIdentity);
}

TEST_F(MessageClientTest, MessagesCarryNoSourceHeaderUntilAnIdentityIsSet) {
  const Responder peer(server_->url(), "Plain.1", Responder::Answer("ok"));
  FixedMessageClient client(UnusedLoopbackPort(), 1);
  DString reply;
  ASSERT_TRUE(client.Send("Plain", 1, DString("x"), reply, kLongTimeOut));
  EXPECT_EQ(peer.Received().at(0).Header("Orva-Source"), std::nullopt);
}

TEST_F(MessageClientTest, ClientsShareOneConnectionNamedAfterTheirIdentity) {
  const Responder peer(server_->url(), "Named.1", Responder::Answer("ok"));
  const auto client = MakeClient();
  DString reply;
  ASSERT_TRUE(client->Send("Named", 1, DString("a"), reply, kLongTimeOut));
  ASSERT_TRUE(client->Send("Named", 1, DString("b"), reply, kLongTimeOut));
  ASSERT_TRUE(client->Send("Named", 1, DString("c"), kLongTimeOut));
  ASSERT_TRUE(MakeClient()->Send("Named", 1, DString("e"), reply, kLongTimeOut));
  // Named after the identity and the process, which an operator recognises.
  const std::string process =
      std::string(" ") + program_invocation_short_name + "[" + std::to_string(getpid()) + "]";
  EXPECT_THAT(server_->ConnectionNames(),
              ::testing::UnorderedElementsAre("test-responder", kIdentity + process));

  // A new identity renames the bus connection: the old one is closed.
  client->SetSourceID("Other.Client");
  ASSERT_TRUE(client->Send("Named", 1, DString("d"), reply, kLongTimeOut));
  EXPECT_EQ(peer.Received().back().Header("Orva-Source"), "Other.Client");
  std::vector<std::string> names;
  for (const auto give_up = Clock::now() + milliseconds(kLongTimeOut); Clock::now() < give_up;) {
    names = server_->ConnectionNames();
    if (names.size() == 2) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("test-responder", "Other.Client" + process));
}

TEST_F(MessageClientTest, AnsweredSendOutcomes) {
  const Responder answering(server_->url(), "Answering.1", Responder::Answer("yes"));
  const Responder silent(server_->url(), "Silent.1", Responder::Silent());
  const Responder empty(server_->url(), "Empty.1", Responder::Answer(""));
  const struct {
    const char* destination;
    int time_out;
    SendStatus status;
    std::string_view reply;
  } cases[] = {
      {"Answering", kLongTimeOut, SendStatus::Sent, "yes"},
      {"Empty", kLongTimeOut, SendStatus::Sent, ""},
      {"Silent", kShortTimeOut, SendStatus::TimedOut, ""},
      {"Nobody", kLongTimeOut, SendStatus::NoResponder, ""},
      {"Silent", 0, SendStatus::TimedOut, ""},
      {"Silent", -1, SendStatus::TimedOut, ""},
  };
  const auto client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.destination) + " within " + std::to_string(c.time_out));
    DString reply("stale");
    const auto start = Clock::now();
    EXPECT_EQ(client->Send(c.destination, 1, DString("q"), reply, c.time_out),
              c.status == SendStatus::Sent);
    const milliseconds elapsed = Since(start);
    EXPECT_EQ(client->LastStatus(), c.status);
    EXPECT_EQ(View(reply), c.reply);
    if (c.status == SendStatus::TimedOut && c.time_out > 0) {
      EXPECT_GE(elapsed, milliseconds(c.time_out - 2));
      EXPECT_LT(elapsed, milliseconds(c.time_out) + kFast);
    } else {
      EXPECT_LT(elapsed, kFast);
    }
  }
}

TEST_F(MessageClientTest, InvalidDestinationOrIdentityNeverReachesTheBus) {
  const Responder everything(server_->url(), ">", Responder::Silent());
  const char* const destinations[] = {
      nullptr, "",      "Zero Config",  "Zero\r\nPUB x 1", "*",        "Zero.>",
      ".Zero", "Zero.", "Zero..Config", "Zero\x7f",        "Zero\xe9",
  };
  for (const char* destination : destinations) {
    SCOPED_TRACE(destination != nullptr ? destination : "(null)");
    const auto client = MakeClient();
    DString reply("stale");
    EXPECT_FALSE(client->Send(destination, 1, DString("q"), reply, kLongTimeOut));
    EXPECT_EQ(client->LastStatus(), SendStatus::Failed);
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_FALSE(client->Send(destination, 1, DString("q"), kLongTimeOut));
    EXPECT_EQ(client->LastStatus(), SendStatus::Failed);
  }
  const char* const identities[] = {"ZC\r\nClient", "ZC\"Client", "ZC\\Client", "ZC\tClient",
                                    "ZC\xe9"};
  for (const char* identity : identities) {
    SCOPED_TRACE(identity);
    const auto client = std::make_unique<FixedMessageClient>(UnusedLoopbackPort(), 1);
    client->SetSourceID(identity);
    DString reply;
    EXPECT_FALSE(client->Send("Zero", 1, DString("q"), reply, kLongTimeOut));
    EXPECT_EQ(client->LastStatus(), SendStatus::Failed);
    EXPECT_FALSE(client->Send("Zero", 1, DString("q"), kLongTimeOut));
    EXPECT_EQ(client->LastStatus(), SendStatus::Failed);
  }

  // A valid message afterwards is the first and only one the peer sees.
  const auto client = MakeClient();
  ASSERT_TRUE(client->Send("Control", 1, DString("last"), kLongTimeOut));
  ASSERT_TRUE(everything.WaitForMessages(1, kLongTimeOut));
  std::this_thread::sleep_for(milliseconds(50));
  const std::vector<ReceivedMessage> received = everything.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].subject, "Control.1");
}

TEST_F(MessageClientTest, NoBusEndsAtOnce) {
  const ScopedBusUrl no_bus("nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort()));
  const auto client = MakeClient();
  DString reply("stale");
  auto start = Clock::now();
  EXPECT_FALSE(client->Send("ZeroConfig", 7094, DString("q"), reply, kLongTimeOut));
  EXPECT_LT(Since(start), kFast);
  EXPECT_EQ(client->LastStatus(), SendStatus::NoBus);
  EXPECT_TRUE(reply.IsEmpty());

  start = Clock::now();
  EXPECT_FALSE(client->Send("ZeroConfig", 5110, DString("c"), kLongTimeOut));
  EXPECT_LT(Since(start), kFast);
  EXPECT_EQ(client->LastStatus(), SendStatus::NoBus);
}

// A loopback listener that takes connections but never speaks the bus protocol.
class MuteListener {
 public:
  MuteListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      url_ = "nats://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
  }
  MuteListener(const MuteListener&) = delete;
  MuteListener& operator=(const MuteListener&) = delete;
  ~MuteListener() {
    for (const int caller : callers_) close(caller);
    close(fd_);
  }

  // Empty when no listener could be opened.
  const std::string& url() const { return url_; }

  // Waits at most `timeout_ms` for a caller and takes its connection, which
  // stays mute; true when one came.
  bool AwaitCaller(int timeout_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return false;
    const int caller = accept(fd_, nullptr, nullptr);
    if (caller >= 0) callers_.push_back(caller);
    return caller >= 0;
  }

 private:
  const int fd_;
  std::string url_;
  std::vector<int> callers_;
};

TEST_F(MessageClientTest, ConnectingIsBoundedByTheTimeOut) {
  // With several endpoints the time-out is shared out, not granted to each.
  const struct {
    int endpoints;
    int time_out;
  } cases[] = {{1, kShortTimeOut}, {4, 2 * kShortTimeOut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.endpoints) + " mute endpoints");
    std::vector<std::unique_ptr<MuteListener>> listeners;
    std::string list;
    for (int i = 0; i < c.endpoints; ++i) {
      listeners.push_back(std::make_unique<MuteListener>());
      ASSERT_FALSE(listeners.back()->url().empty());
      list += (i == 0 ? "" : ",") + listeners.back()->url();
    }
    const ScopedBusUrl mute(list);

    const auto client = MakeClient();
    DString reply;
    const auto start = Clock::now();
    EXPECT_FALSE(client->Send("ZeroConfig", 7094, DString("q"), reply, c.time_out));
    EXPECT_LT(Since(start), milliseconds(c.time_out) + kFast);
    EXPECT_EQ(client->LastStatus(), SendStatus::NoBus);
  }
}

TEST_F(MessageClientTest, ASendWaitingForAnotherSendsDialEndsByItsOwnTimeOut) {
  MuteListener mute;
  ASSERT_FALSE(mute.url().empty());
  const ScopedBusUrl endpoint(mute.url());
  constexpr int kDialerTimeOut = 4 * kShortTimeOut;

  // The dialer waits its whole time-out on the mute endpoint; the send that
  // arrives meanwhile waits for that dial, but only as long as it may.
  std::optional<SendStatus> dialer_status;
  std::thread dialer([&] {
    const auto client = MakeClient();
    DString reply;
    client->Send("ZeroConfig", 7094, DString("q"), reply, kDialerTimeOut);
    dialer_status = client->LastStatus();
  });
  if (!mute.AwaitCaller(kLongTimeOut)) {
    dialer.join();
    FAIL() << "the dialer never called";
  }
  const auto client = MakeClient();
  DString reply;
  const auto start = Clock::now();
  EXPECT_FALSE(client->Send("ZeroConfig", 7094, DString("q"), reply, kShortTimeOut));
  EXPECT_LT(Since(start), milliseconds(kShortTimeOut) + kFast);
  EXPECT_EQ(client->LastStatus(), SendStatus::TimedOut);
  dialer.join();
  EXPECT_EQ(dialer_status, SendStatus::NoBus);
}

TEST_F(MessageClientTest, EndpointComesFromTheEnvironmentOrThePort) {
  const NatsServer other;
  const Responder here(server_->url(), "Where.1", Responder::Answer("here"));
  const Responder there(other.url(), "Where.1", Responder::Answer("there"));
  const std::string dead = "nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  const struct {
    std::optional<std::string> variable;
    int port;
    std::string_view reply;
  } cases[] = {
      {std::nullopt, server_->port(), "here"},                             // the construction port
      {" ", server_->port(), "here"},                                      // names no endpoint
      {other.url(), server_->port(), "there"},                             // the variable wins
      {dead + ", " + server_->url(), UnusedLoopbackPort(), "here"},        // a list, one alive
      {server_->url() + "," + other.url(), UnusedLoopbackPort(), "here"},  // in order
      {other.url() + "," + server_->url(), UnusedLoopbackPort(), "there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    const ScopedBusUrl endpoint(c.variable);
    // Several clients, so that an endpoint picked at random would show.
    for (int round = 0; round < 8; ++round) {
      FixedMessageClient client(c.port, 1);
      EXPECT_EQ(client.Instance(), 1);
      DString reply;
      EXPECT_TRUE(client.Send("Where", 1, DString("q"), reply, kLongTimeOut));
      EXPECT_EQ(View(reply), c.reply);
    }
  }
}

TEST(MessageClientLoginTest, CredentialsTravelInTheEndpointAndAreNeverShown) {
  const NatsServer server({"--user", "zc", "--pass", "s3cret-word"});
  const Responder peer("nats://zc:s3cret-word@127.0.0.1:" + std::to_string(server.port()),
                       "Login.1", Responder::Answer("in"));
  const std::string with = "nats://zc:s3cret-word@127.0.0.1:" + std::to_string(server.port());
  const std::string wrong = "nats://zc:wrong-word@127.0.0.1:" + std::to_string(server.port());

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::optional<SendStatus> accepted, refused, anonymous;
  {
    const ScopedBusUrl endpoint(with);
    FixedMessageClient client(0, 1);
    DString reply;
    client.Send("Login", 1, DString("q"), reply, kLongTimeOut);
    accepted = client.LastStatus();
  }
  {
    const ScopedBusUrl endpoint(wrong);
    FixedMessageClient client(0, 1);
    DString reply;
    client.Send("Login", 1, DString("q"), reply, kLongTimeOut);
    refused = client.LastStatus();
  }
  {
    const ScopedBusUrl endpoint(server.url());
    FixedMessageClient client(0, 1);
    client.Send("Login", 1, DString("q"), kLongTimeOut);
    anonymous = client.LastStatus();
  }
  const std::string printed =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(accepted, SendStatus::Sent);
  EXPECT_EQ(refused, SendStatus::NotAuthorized);
  EXPECT_EQ(anonymous, SendStatus::NotAuthorized);
  EXPECT_EQ(printed, "");
}

TEST(MessageClientLostBusTest, LostConnectionEndsTheWaitAndIsNotRetriedInALoop) {
  NatsServer server;
  const ScopedBusUrl endpoint(server.url());
  std::optional<Responder> silent(std::in_place, server.url(), "Silent.1", Responder::Silent());
  FixedMessageClient client(0, 1);
  client.SetSourceID(kIdentity);

  std::thread stopper([&] {
    if (silent->WaitForMessages(1, kLongTimeOut)) server.Stop();
  });
  DString reply("stale");
  const auto start = Clock::now();
  EXPECT_FALSE(client.Send("Silent", 1, DString("q"), reply, kLongTimeOut));
  const milliseconds elapsed = Since(start);
  stopper.join();
  EXPECT_EQ(client.LastStatus(), SendStatus::Failed);
  EXPECT_TRUE(reply.IsEmpty());
  EXPECT_LT(elapsed, milliseconds(kLongTimeOut) - kFast);
  silent.reset();

  // The next send tries once to connect and finds no bus.
  const auto again = Clock::now();
  EXPECT_FALSE(client.Send("Silent", 1, DString("q"), reply, kLongTimeOut));
  EXPECT_EQ(client.LastStatus(), SendStatus::NoBus);
  EXPECT_LT(Since(again), kFast);
}

TEST_F(MessageClientTest, LateAnswerNeverReachesALaterSend) {
  std::promise<void> first_over;
  std::shared_future<void> first_over_seen = first_over.get_future().share();
  const Responder peer(server_->url(), "Late.1", [&](const ReceivedMessage& message) {
    if (message.payload == "first") {
      // Answer only once the first send has given up.
      first_over_seen.wait_for(milliseconds(kLongTimeOut));
      return std::optional<std::string>("late answer to first");
    }
    return std::optional<std::string>("answer to " + message.payload);
  });
  const auto client = MakeClient();
  DString reply;
  EXPECT_FALSE(client->Send("Late", 1, DString("first"), reply, kShortTimeOut));
  EXPECT_EQ(client->LastStatus(), SendStatus::TimedOut);
  first_over.set_value();

  EXPECT_TRUE(client->Send("Late", 1, DString("second"), reply, kLongTimeOut));
  EXPECT_EQ(View(reply), "answer to second");
  EXPECT_TRUE(client->Send("Late", 1, DString("third"), reply, kLongTimeOut));
  EXPECT_EQ(View(reply), "answer to third");
}

}  // namespace
