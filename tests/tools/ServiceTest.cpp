// The reference service as a program, against the library and its bus
// client component, on a nats-server of each test's own.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/MessageClient.h"
#include "platform/text/DString.h"
#include "protocol/BusProtocol.h"
#include "support/JetStreamServer.h"
#include "support/NatsServer.h"
#include "support/QueryRequests.h"
#include "support/ScopedBusUrl.h"
#include "support/ScopedTimeOut.h"
#include "support/ServiceTexts.h"
#include "support/TempDirectory.h"
#include "support/ToolProcess.h"
#include "zeroconfig/ZeroConfig.h"

namespace zeroconfig::testing {
namespace {

using ORVA::DString;
using ORVA::ServiceBus::Controller::FixedMessageClient;
using ORVA::ServiceBus::Controller::SendStatus;
using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ZeroConfig;

// The most a nodes file may hold, as the README states it.
constexpr off_t kNodesFileLimit = off_t{64} << 20;

// Whether the build runs under a sanitizer, which reserves more address
// space than any memory limit below leaves.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// Writes a valid nodes file of about `bytes` bytes to `path`: one node whose
// message is a long text.
void WriteLargeNodesFile(const std::string& path, std::size_t bytes) {
  // The temporary stream closes at the end of this statement, so the file is complete on disk when
  // the function returns. The fixed JSON text adds a few hundred bytes at most to `bytes`: a call
  // with 60 MiB stays below kNodesFileLimit and gets past the size check.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << R"([{"ServiceName": "large", "ServiceType": "orva,Kelvo", "DisplayText": "", )"
      << R"("HostName": "h", "IPAddress": "10.0.0.1", "TCPPort": 7400, "IsLocal": true, )"
      << R"("IsOnline": true, "Message": ")" << std::string(bytes, 'x') << "\"}]\n";
}

// The address space the process `pid` uses, in bytes.
rlim_t AddressSpaceOf(pid_t pid) {
  // The kernel gives the figure in kB: "VmSize:   20000 kB" is cut after the colon, stoull skips
  // the blanks and stops at the unit, and 20000 * 1024 makes 20480000 bytes.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  // No such line, as when the process has gone.
  return 0;
}

// Keeps the order of the answer, so comparing the result with a list checks the order of the nodes
// too.
std::vector<std::string> NamesOf(const std::vector<ServiceNode>& nodes) {
  std::vector<std::string> names;
  for (const ServiceNode& node : nodes) names.push_back(node.ServiceName);
  return names;
}

// Each test gets a bus and a directory of its own. The services are locals of the test bodies, so
// they go before the bus they are connected to.
class ServiceTest : public ::testing::Test {
 protected:
  // Starts a service on the test's bus and waits until it serves.
  std::unique_ptr<ToolProcess> StartService(const std::string& nodes_path) {
    // The function returns a value, so it can't use ASSERT: a service that never serves is
    // reported here, and the test goes on with the process it got.
    auto service = std::make_unique<ToolProcess>(
        ZEROCONFIG_SERVICE_PATH, std::vector<std::string>{"--bus", bus_.url(), nodes_path});
    EXPECT_TRUE(service->WaitForStderr("serving ZeroConfig.7094")) << service->Stderr();
    return service;
  }

  // Stops a service with `signal`; expects it to drain and end with 0.
  static void Stop(ToolProcess& service, int signal = SIGTERM) {
    service.Signal(signal);
    // The log is examined only after the process has ended, when its last lines have been written.
    EXPECT_EQ(service.Wait(), 0) << service.Stderr();
    EXPECT_NE(service.Stderr().find("zeroconfig-service: stopped"), std::string::npos);
    // Off the journal, every line begins with its time.
    EXPECT_EQ(UnstampedLines(service.Stderr()), std::vector<std::string>{});
  }

  NatsServer bus_;
  TempDirectory files_;
};

// The socket descriptors of the process `pid` that a program it starts would
// inherit: those without close-on-exec ("flags" of /proc/<pid>/fdinfo).
std::vector<std::string> InheritableSockets(pid_t pid) {
  // A child started by exec keeps every descriptor without close-on-exec, so a socket listed here
  // would stay open in it after the service itself closed it.
  const std::string process = "/proc/" + std::to_string(pid);
  std::vector<std::string> inheritable;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd")) {
    // A descriptor may close between the listing and this call; with an error code the entry is
    // skipped, where the other overload would throw.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind("socket:", 0) != 0) continue;
    std::ifstream info(process + "/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      // The kernel prints the flags in octal, hence base 8. On x86-64 "02000002" holds the
      // close-on-exec bit and is passed over, while "02" lacks it and is reported.
      if (line.rfind("flags:", 0) == 0 &&
          (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0) {
        inheritable.push_back(target);
      }
    }
  }
  return inheritable;
}

TEST_F(ServiceTest, ConnectionByHostNameIsNamedAfterTheHostAndNotInherited) {
  const std::string nodes = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
  // The metrics listener's socket too.
  ToolProcess service(
      ZEROCONFIG_SERVICE_PATH,
      {"--bus", "nats://localhost:" + std::to_string(bus_.port()), "--host-name", "named.example",
       "--metrics", "127.0.0.1:" + std::to_string(UnusedLoopbackPort()), nodes});
  // This line is awaited rather than the usual one, so that the listener's socket exists before
  // the descriptors are examined.
  ASSERT_TRUE(service.WaitForStderr("serving metrics")) << service.Stderr();
  // The bus is dialled as localhost, yet the name carries the value of --host-name.
  EXPECT_THAT(bus_.ConnectionNames(), ::testing::Contains("zeroconfig-service@named.example"));
  EXPECT_THAT(InheritableSockets(service.pid()), ::testing::IsEmpty());
  Stop(service);
}

TEST_F(ServiceTest, QueueGroupOfTwoAnswersEveryQueryOnce) {
  const std::string nodes = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a", "b"}));
  const auto first = StartService(nodes);
  const auto second = StartService(nodes);

  constexpr int kQueries = 40;
  {
    // The library's client takes its bus from here, so each query below goes to this test's
    // server.
    const ScopedBusUrl url(bus_.url());
    for (int i = 0; i < kQueries; ++i) {
      std::vector<ServiceNode> found;
      // Fatal on a mismatch, because found[0] is read below.
      ASSERT_EQ(ZeroConfig::Query("orva,Kelvo", found), 2);
      EXPECT_EQ(NamesOf(found), (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(found[0].DisplayText, "a.example");
      EXPECT_EQ(found[0].JSON, R"({"Name":"a"})");
    }
  }
  // One instance ends by SIGINT and the other by SIGTERM, so both signals are seen to drain it.
  // Both have ended before their logs are counted, so no query line can come late.
  Stop(*first, SIGINT);
  Stop(*second);
  const std::string query = "query from ZC.Client for \"orva,Kelvo\": 2 nodes";
  const std::size_t by_first = Occurrences(first->Stderr(), query);
  const std::size_t by_second = Occurrences(second->Stderr(), query);
  // Each query reached one instance only, and the group shared them.
  EXPECT_EQ(by_first + by_second, static_cast<std::size_t>(kQueries));
  // The server picks a member of the group at random for each message. With 40 queries the chance
  // that one of two instances gets none is 2 / 2^40, so these checks don't fail by bad luck.
  EXPECT_GT(by_first, 0u);
  EXPECT_GT(by_second, 0u);
}

// A service manager's end of $NOTIFY_SOCKET: a datagram socket bound to a
// path, or to an abstract name when `address` begins with '@'.
class NotifySocket {
 public:
  // Precondition: `address` isn't empty and fits in sun_path, which is 108 bytes on Linux.
  explicit NotifySocket(const std::string& address) : address_(address) {
    // Close-on-exec keeps the manager's end out of the service that the test starts.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un bound{};
    bound.sun_family = AF_UNIX;
    std::memcpy(bound.sun_path, address.data(), address.size());
    if (address[0] == '@') bound.sun_path[0] = '\0';
    // The length covers just the bytes of the address. An abstract name is every byte within the
    // length, so passing the size of the whole structure would bind a different name, padded with
    // zeros. "@ab" becomes a zero byte and "ab": three bytes after the offset of sun_path.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&bound), length) != 0) {
      throw std::runtime_error("cannot bind " + address);
    }
  }
  // The destructor closes the descriptor, so a copy would close it twice.
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  ~NotifySocket() { close(fd_); }

  const std::string& address() const { return address_; }

  // The next datagram, waiting up to 10 s; empty when none came.
  std::string Receive() const {
    pollfd ready{fd_, POLLIN, 0};
    // poll gives 0 on a timeout and -1 on an error; both count as nothing received.
    if (poll(&ready, 1, 10000) != 1) return "";
    char datagram[256];
    // A datagram arrives whole in one call, so the tests can compare the full text without
    // gathering pieces.
    const ssize_t count = recv(fd_, datagram, sizeof datagram, 0);
    return count > 0 ? std::string(datagram, static_cast<std::size_t>(count)) : "";
  }

 private:
  std::string address_;
  int fd_ = -1;
};

TEST_F(ServiceTest, TellsTheServiceManagerOnceItServesAndWhenItStops) {
  const std::string nodes = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a", "b"}));
  // Abstract names don't live in the test's directory, so the process id keeps parallel runs from
  // binding the same one.
  const std::string addresses[] = {
      (files_.path() / "notify").string(),
      "@zeroconfig-notify-" + std::to_string(getpid()),
  };
  for (const std::string& address : addresses) {
    // Bound before the service starts, so its first message has somewhere to go, and declared
    // before it, so the socket outlives the process.
    const NotifySocket manager(address);
    ToolProcess service(ZEROCONFIG_SERVICE_PATH, {"--bus", bus_.url(), nodes},
                        {"NOTIFY_SOCKET=" + address});
    ASSERT_EQ(manager.Receive(), "READY=1") << address << '\n' << service.Stderr();
    // Ready means serving: the first query after it is answered.
    {
      const ScopedBusUrl url(bus_.url());
      std::vector<ServiceNode> found;
      EXPECT_EQ(ZeroConfig::Query("orva,Kelvo", found), 2) << address;
    }
    // Stop isn't used here, because the datagram is to be read between the signal and the end of
    // the process.
    service.Signal(SIGTERM);
    EXPECT_EQ(manager.Receive(), "STOPPING=1") << address;
    EXPECT_EQ(service.Wait(), 0) << service.Stderr();
    EXPECT_EQ(service.Stderr().find("warning"), std::string::npos) << service.Stderr();
  }
}

TEST_F(ServiceTest, HangUpReloadsAndABrokenFileKeepsTheNodes) {
  const std::string path = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
  // The bus from the environment this time.
  ToolProcess service(ZEROCONFIG_SERVICE_PATH, {path}, {"ORVA_BUS_URL=" + bus_.url()});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.7094")) << service.Stderr();
  const ScopedBusUrl url(bus_.url());
  const auto names = [] {
    // A fresh list for each call, so that nodes of an earlier answer can't pass for those of a new
    // one.
    std::vector<ServiceNode> found;
    ZeroConfig::Query("orva,Kelvo", found);
    return NamesOf(found);
  };
  EXPECT_EQ(names(), std::vector<std::string>{"a"});

  files_.Write("nodes.json", NodesFile("orva,Kelvo", {"b", "c"}));
  // The signal is handled at some later moment. Waiting for the log line keeps the next query from
  // being answered with the nodes from before the reload.
  service.Signal(SIGHUP);
  ASSERT_TRUE(service.WaitForStderr("reloaded 2 nodes from " + path)) << service.Stderr();
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));

  files_.Write("nodes.json", "[\n  {\"ServiceName\": 1}\n]\n");
  service.Signal(SIGHUP);
  ASSERT_TRUE(service.WaitForStderr("reload failed")) << service.Stderr();
  // The position is that of the wrong value. In the file's second line the brace is at column 3,
  // the quoted key fills columns 4 to 16, then come the colon and a blank, and the 1 stands at
  // column 19.
  EXPECT_NE(service.Stderr().find(path + ":2:19: node 1: \"ServiceName\" must be a string"),
            std::string::npos)
      << service.Stderr();
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));

  // A file over the limit is refused before it is read.
  ASSERT_EQ(truncate(path.c_str(), kNodesFileLimit + 1), 0);
  service.Signal(SIGHUP);
  // Waits for a text that only this failure logs; "reload failed" is in the log already from the
  // broken file.
  ASSERT_TRUE(service.WaitForStderr("more than the limit")) << service.Stderr();
  EXPECT_NE(service.Stderr().find("reload failed, keeping the current nodes: " + path +
                                  ": the file holds 67108865 bytes, more than the limit of 64 MiB"),
            std::string::npos)
      << service.Stderr();
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));
  Stop(service);
}

TEST_F(ServiceTest, ANodesFileTooLargeForTheMemoryKeepsTheNodes) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
  const std::string path = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
  const auto service = StartService(path);
  // Room for serving, far from enough for the file below (it costs several
  // times its size while it loads).
  const rlimit limit{AddressSpaceOf(service->pid()) + (rlim_t{256} << 20), RLIM_INFINITY};
  ASSERT_EQ(prlimit(service->pid(), RLIMIT_AS, &limit, nullptr), 0);
  // 60 MiB is below the limit of 64 MiB, so the size check lets the file through and the load
  // itself runs out of memory.
  WriteLargeNodesFile(path, 60u << 20);
  service->Signal(SIGHUP);
  ASSERT_TRUE(service->WaitForStderr("reload failed")) << service->Stderr();
  EXPECT_NE(service->Stderr().find("keeping the current nodes: " + path +
                                   ": not enough memory to load the file"),
            std::string::npos)
      << service->Stderr();
  const ScopedBusUrl url(bus_.url());
  std::vector<ServiceNode> found;
  // Shows both that the old nodes are still there and that the process goes on serving after the
  // failed allocation.
  EXPECT_EQ(ZeroConfig::Query("orva,Kelvo", found), 1);
  EXPECT_EQ(NamesOf(found), std::vector<std::string>{"a"});
  Stop(*service);
}

TEST_F(ServiceTest, StartsNotWithANodesFileTooLargeForTheMemory) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
  const std::string path = (files_.path() / "nodes.json").string();
  WriteLargeNodesFile(path, 60u << 20);
  // The shell takes the first argument after the script as $0 and the rest as $@, so exec runs the
  // service with its own arguments. The limit survives exec, and the status is the service's, not
  // a shell's. ulimit -v counts in KiB: 400000 are 409600000 bytes.
  const ToolProcess::Result result =
      ToolProcess::Run("/bin/sh", {"-c", "ulimit -v 400000 && exec \"$0\" \"$@\"",
                                   ZEROCONFIG_SERVICE_PATH, "--bus", bus_.url(), path});
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("error: " + path + ": not enough memory to load the file"),
            std::string::npos)
      << result.err;
}

TEST_F(ServiceTest, AnswersWhatItCannotReadWithNothingAndCountsConfirms) {
  const auto service = StartService(files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"})));
  const ScopedBusUrl url(bus_.url());
  FixedMessageClient client(53053, 1);
  client.SetSourceID("test.client");
  // Filled beforehand, so that an empty reply below proves that Send has replaced it.
  DString reply = "untouched";
  EXPECT_TRUE(client.Send("ZeroConfig", 7094, DString("no JSON"), reply, 5000));
  // Together with the empty reply this tells an empty answer from a query that timed out.
  EXPECT_EQ(client.LastStatus(), SendStatus::Sent);
  EXPECT_TRUE(reply.IsEmpty());
  EXPECT_TRUE(service->WaitForStderr("warning: unreadable query from test.client"))
      << service->Stderr();

  // Two confirms and one unknown command follow. The log must number the second confirm 2, and the
  // count after Stop shows that the unknown command wasn't taken for a third.
  ZeroConfig::Confirm();
  ZeroConfig::Confirm();
  EXPECT_TRUE(client.Send("ZeroConfig", 5110, DString(R"({"Command": 1})"), 5000));
  EXPECT_TRUE(service->WaitForStderr("confirm #2 from ZC.Client")) << service->Stderr();
  EXPECT_TRUE(service->WaitForStderr("warning: unknown command from test.client"))
      << service->Stderr();
  Stop(*service);
  EXPECT_EQ(Occurrences(service->Stderr(), "confirm #"), 2u);
}

// An answer larger than one message of the bus goes in parts to the
// library, which asks for them, and is a refusal that names its size to an
// asker that does not.
TEST(ServiceBusLimitTest, AnAnswerLargerThanTheBusTakesGoesInPartsOrIsARefusalThatNamesItsSize) {
  const NatsServer bus({}, "max_payload: 4096");
  const TempDirectory files;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("kelvo-" + std::to_string(i));
  nlohmann::json nodes = nlohmann::json::parse(NodesFile("orva,Kelvo", names));
  nodes.push_back(nlohmann::json::parse(NodesFile("orva,Drevo", {"drevo"}))[0]);
  ToolProcess service(ZEROCONFIG_SERVICE_PATH,
                      {"--bus", bus.url(), files.Write("nodes.json", nodes.dump())});
  ASSERT_TRUE(service.WaitForStderr("serving ZeroConfig.7094")) << service.Stderr();

  // Answered at once, with the refusal in place of the nodes.
  const nlohmann::json refusal = nlohmann::json::parse(
      BusRequest(bus.url(), ORVA::ZeroConfig::kQuerySubject, QueryRequest("orva,Kelvo"), 30000));
  EXPECT_EQ(refusal["Refused"], "AnswerTooLarge");
  EXPECT_EQ(refusal["Nodes"], 40);
  EXPECT_EQ(refusal["MaxPayload"], 4096);
  const std::uint64_t bytes = refusal["Bytes"];
  EXPECT_GT(bytes, 4096u);
  EXPECT_FALSE(refusal.contains("ZeroConfig"));
  EXPECT_TRUE(service.WaitForStderr("max_payload")) << service.Stderr();
  EXPECT_NE(service.Stderr().find(
                "warning: query from an unnamed sender for \"orva,Kelvo\": 40 nodes in "),
            std::string::npos)
      << service.Stderr();
  EXPECT_NE(service.Stderr().find("more than the bus's maximum message size of 4096 bytes, to an "
                                  "asker that takes no answer in parts; answered with a refusal "
                                  "that names the size (the nats-server setting max_payload "
                                  "raises the limit)"),
            std::string::npos)
      << service.Stderr();
  EXPECT_EQ(service.Stderr().find("empty answer"), std::string::npos) << service.Stderr();

  // The library and the CLI get every node, in parts.
  const ScopedBusUrl url(bus.url());
  std::vector<ServiceNode> found;
  ORVA::ZeroConfig::QueryOutcome outcome = ORVA::ZeroConfig::QueryOutcome::BusFailed;
  EXPECT_EQ(ZeroConfig::Query("orva,Kelvo", found, outcome), 40);
  EXPECT_EQ(outcome, ORVA::ZeroConfig::QueryOutcome::Answered);
  EXPECT_EQ(found.back().ServiceName, "kelvo-39");
  const auto cli =
      ToolProcess::Run(ZEROCONFIG_CLI_PATH, {"query", "orva,Kelvo"}, {"ORVA_BUS_URL=" + bus.url()});
  EXPECT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(Occurrences(cli.out, " orva,Kelvo "), 40u) << cli.out;
  EXPECT_EQ(Occurrences(service.Stderr(), "warning: query"), 1u) << service.Stderr();

  // An answer that fits goes as ever.
  std::vector<ServiceNode> fitting;
  EXPECT_EQ(ZeroConfig::Query("orva,Drevo", fitting, outcome), 1);
  EXPECT_EQ(outcome, ORVA::ZeroConfig::QueryOutcome::Answered);
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << service.Stderr();
}

TEST_F(ServiceTest, HugeSenderNamesLeaveTheLogBounded) {
  const std::string nodes = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
  ToolProcess service(ZEROCONFIG_SERVICE_PATH, {"--quiet", "--bus", bus_.url(), nodes});
  // Quiet, it says nothing when it serves: ask until it answers.
  const ScopedBusUrl url(bus_.url());
  const auto answered = [] {
    std::vector<ServiceNode> found;
    return ZeroConfig::Query("orva,Kelvo", found) == 1;
  };
  for (int i = 0; i < 100 && !answered(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  natsConnection* connection = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&connection, bus_.url().c_str()), NATS_OK);
  const std::string sender(512 * 1024, 'S');
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    // Without a reply subject: each one is a warning naming its sender.
    natsMsg* message = nullptr;
    ASSERT_EQ(natsMsg_Create(&message, ORVA::ZeroConfig::kQuerySubject, nullptr, "{}", 2), NATS_OK);
    ASSERT_EQ(natsMsgHeader_Set(message, "Orva-Source", sender.c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_PublishMsg(connection, message), NATS_OK);
    natsMsg_Destroy(message);
  }
  ASSERT_EQ(natsConnection_Flush(connection), NATS_OK);
  natsConnection_Destroy(connection);
  // Queries are handled in order: once this one is answered, all are.
  EXPECT_TRUE(answered());
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);

  const std::string log = service.Stderr();
  EXPECT_LT(log.size(), 64u * 1024u);
  EXPECT_GE(Occurrences(log, "without a reply subject"), 1u);
  EXPECT_NE(log.find("more like this in 10 s: query from SSSS"), std::string::npos) << log;
}

// Closes a file descriptor when it goes.
struct FileDescriptorCloser {
  int fd;
  ~FileDescriptorCloser() { close(fd); }
};

TEST_F(ServiceTest, AnswersWhileNobodyReadsItsLog) {
  const std::string nodes = files_.Write("nodes.json", NodesFile("orva,Kelvo", {"a"}));
  int log_pipe[2];
  // Neither end is inherited as it is: dup2 gives the child the write end as its stderr, without
  // close-on-exec. The child therefore holds no read end, and the test alone decides whether the
  // pipe has a reader.
  ASSERT_EQ(pipe2(log_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log_pipe[1], STDERR_FILENO);
  // A named copy, because argv points into it until the spawn.
  const std::string url = bus_.url();
  std::vector<char*> argv = {const_cast<char*>(ZEROCONFIG_SERVICE_PATH), const_cast<char*>("--bus"),
                             const_cast<char*>(url.c_str()), const_cast<char*>(nodes.c_str()),
                             nullptr};
  // The child, killed when the test ends before it stopped.
  struct Child {
    pid_t pid = 0;
    int status = -1;
    ~Child() {
      // With WNOHANG a result of 0 means that the child still runs. It is then killed and waited
      // for, so that no zombie stays behind; a child that has ended is reaped by the first call.
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  } child;
  ASSERT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the test's own write end closed, read returns 0 if the service dies early, and the loop
  // below fails. Left open, it would wait forever.
  close(log_pipe[1]);
  // The read end stays open to the end of the test. Closing it would make the service's writes
  // fail, whereas the case here is a full pipe, on which a plain write blocks.
  const FileDescriptorCloser reader{log_pipe[0]};

  // Read until it serves, then never again.
  std::string start;
  char buffer[256];
  // Searches all that was read so far, since the text may be split between two reads.
  while (start.find("serving ZeroConfig.7094") == std::string::npos) {
    const ssize_t count = read(log_pipe[0], buffer, sizeof buffer);
    ASSERT_GT(count, 0) << start;
    start.append(buffer, static_cast<std::size_t>(count));
  }
  // A log line per query: these fill the pipe many times over.
  {
    const ScopedBusUrl bus_url(url);
    const ScopedTimeOut time_out(2000);
    // The text of one query line alone is about 45 bytes. 3000 of them make 135000, more than
    // twice the 65536 bytes that a Linux pipe holds by default.
    for (int i = 0; i < 3000; ++i) {
      std::vector<ServiceNode> found;
      // Fatal, so a stuck service ends the test at the first query it leaves unanswered.
      ASSERT_EQ(ZeroConfig::Query("orva,Kelvo", found), 1) << "query " << i;
    }
  }
  // It stops although the reader never takes its last lines.
  kill(child.pid, SIGTERM);
  pid_t ended = 0;
  // Polls for about 30 s: 300 pauses of 100 ms. The result is 0 while the child runs, its pid once
  // it has ended and -1 on an error; the check below accepts the pid only.
  for (int waited = 0; (ended = waitpid(child.pid, &child.status, WNOHANG)) == 0 && waited < 300;
       ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ended, child.pid) << "the service did not stop";
  // The child is reaped and its pid may be given to another process, so the destructor must leave
  // it alone.
  child.pid = 0;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
}

// One way to fail at the start. The label becomes part of the test's name, so it may hold only
// letters and digits.
struct StartFailure {
  const char* label;
  std::vector<std::string> arguments;  // "{nodes}" stands for the test's nodes file
  std::string nodes;
  int status;
  std::string message;  // in stderr; "{nodes}" as above
};

// GoogleTest finds this by argument-dependent lookup and shows the label in place of the object's
// bytes.
void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.label; }

class ServiceStartTest : public ::testing::TestWithParam<StartFailure> {};

std::string Expand(std::string text, const std::string& nodes) {
  // Each pass searches from the beginning and replaces the 7 characters of the placeholder. It
  // ends only if `nodes` doesn't contain the placeholder itself.
  for (std::size_t at = text.find("{nodes}"); at != std::string::npos; at = text.find("{nodes}")) {
    text.replace(at, 7, nodes);
  }
  return text;
}

TEST_P(ServiceStartTest, FailsWithStatusAndReason) {
  const StartFailure& failure = GetParam();
  const TempDirectory files;
  const std::string nodes = files.Write("nodes.json", failure.nodes);
  // A file of this size stands for one just over the limit (sparse, so cheap).
  if (failure.nodes == "over the limit") {
    // The text serves as a marker in the table: it is written like any other content, then the
    // file is extended to 67108865 bytes.
    ASSERT_EQ(truncate(nodes.c_str(), kNodesFileLimit + 1), 0);
  }
  // A bus nobody listens on: only the case that connects gets that far.
  std::vector<std::string> arguments = {"--bus",
                                        "nats://127.0.0.1:" + std::to_string(UnusedLoopbackPort())};
  // The case's own arguments follow the bus, so a case with an empty list runs with --bus alone
  // and lacks the nodes file.
  for (const std::string& argument : failure.arguments)
    arguments.push_back(Expand(argument, nodes));
  const ToolProcess::Result result = ToolProcess::Run(ZEROCONFIG_SERVICE_PATH, arguments);
  // The table expects 2 for bad arguments or an unusable nodes file, and 1 when these are fine but
  // the bus can't be reached.
  EXPECT_EQ(result.status, failure.status) << result.err;
  EXPECT_NE(result.err.find(Expand(failure.message, nodes)), std::string::npos) << result.err;
}

// The broken file's position works as in the reload test: in its second line the key and its
// quotes end at column 12, so the value "80" starts at column 15.
INSTANTIATE_TEST_SUITE_P(
    Failures, ServiceStartTest,
    ::testing::Values(
        StartFailure{"BrokenNodesFile",
                     {"{nodes}"},
                     "[\n  {\"TCPPort\": \"80\"}]",
                     2,
                     "error: {nodes}:2:15: node 1: \"TCPPort\" must be an integer from 0 to 65535"},
        StartFailure{"NotJson",
                     {"{nodes}"},
                     "nodes",
                     2,
                     "error: {nodes}:1:1: the file must hold a JSON array of nodes"},
        StartFailure{"MissingNodesFile",
                     {"{nodes}.missing"},
                     "[]",
                     2,
                     "error: {nodes}.missing: No such file or directory"},
        StartFailure{
            "NodesFileOverTheLimit",
            {"{nodes}"},
            "over the limit",
            2,
            "error: {nodes}: the file holds 67108865 bytes, more than the limit of 64 MiB"},
        StartFailure{"NoNodesFile", {}, "[]", 2, "NODES_FILE is required"},
        StartFailure{"UnknownOption",
                     {"--color", "{nodes}"},
                     "[]",
                     2,
                     "The following argument was not expected: --color"},
        StartFailure{"NoBus", {"{nodes}"}, "[]", 1, "error: cannot connect to the bus"}),
    [](const ::testing::TestParamInfo<StartFailure>& test) { return test.param.label; });

}  // namespace
}  // namespace zeroconfig::testing
