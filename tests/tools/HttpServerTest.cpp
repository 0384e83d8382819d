// The parts of the service's HTTP server: the reader of a request's head,
// the health check the probes share, and the server's answers while a check
// waits on the bus.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "MetricsServer.h"
#include "RequestReader.h"
#include "SharedHealthCheck.h"
#include "support/Eventually.h"
#include "support/HttpClient.h"
#include "support/NatsServer.h"

namespace zeroconfig::service {
namespace {

using namespace std::chrono_literals;
using State = RequestReader::State;

// A head of exactly `size` bytes, its end included.
std::string HeadOfSize(std::size_t size) {
  const std::string start = "GET /metrics HTTP/1.1\r\nX: ";
  return start + std::string(size - start.size() - 4, 'x') + "\r\n\r\n";
}

// Each head is read the same whether it comes at once or a byte at a time.
TEST(RequestReaderTest, ReadsAHeadWholeOrByteByByte) {
  const struct {
    std::string bytes;
    State state;
    std::string method;
    std::string path;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", State::Complete, "GET",
       "/metrics"},
      {"GET /metrics?name[]=a HTTP/1.0\n\n", State::Complete, "GET", "/metrics"},
      {"HEAD http://host:9464/healthz?x HTTP/1.1\r\n\r\n", State::Complete, "HEAD", "/healthz"},
      {"GET HTTPS://host HTTP/1.1\r\n\r\n", State::Complete, "GET", "/"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", State::Complete, "POST",
       "/metrics"},
      {HeadOfSize(RequestReader::kMaxHeadBytes), State::Complete, "GET", "/metrics"},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n", State::Incomplete, "", ""},
      {"GET /metrics HTTP/1.1\r\n\r", State::Incomplete, "", ""},
      {"GET /metrics\r\n\r\n", State::Malformed, "", ""},
      {"GET  /metrics HTTP/1.1\r\n\r\n", State::Malformed, "", ""},
      {"GET /metrics HTTP/1.1 \r\n\r\n", State::Malformed, "", ""},
      {"GET /metrics HTTP/2.0\r\n\r\n", State::Malformed, "", ""},
      {"G(T /metrics HTTP/1.1\r\n\r\n", State::Malformed, "", ""},
      {"GET /metrics HTTP/1.1\r\nno colon\r\n\r\n", State::Malformed, "", ""},
      {"GET /metrics HTTP/1.1\r\nName : value\r\n\r\n", State::Malformed, "", ""},
      {"GET /metrics HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", State::Malformed, "", ""},
      {"\r\n\r\n", State::Malformed, "", ""},
      {HeadOfSize(RequestReader::kMaxHeadBytes + 1), State::TooLarge, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    RequestReader whole;
    RequestReader bytewise;
    EXPECT_EQ(whole.Take(c.bytes), c.state);
    for (const char byte : c.bytes) bytewise.Take(std::string_view(&byte, 1));
    for (const RequestReader* reader : {&whole, &bytewise}) {
      EXPECT_EQ(reader->state(), c.state);
      EXPECT_EQ(reader->method(), c.method);
      EXPECT_EQ(reader->path(), c.path);
    }
  }
}

// A health check that waits until the test releases it, counting its runs.
class HeldHealth {
 public:
  Health Check() {
    std::unique_lock lock(mutex_);
    ++runs_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return {true, ""};
  }
  // Lets every check end, from now on.
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int runs() const {
    const std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  bool released_ = false;
};

// The asks that come while a check is under way share the next check,
// instead of a check each.
TEST(SharedHealthCheckTest, AsksDuringACheckShareTheNext) {
  HeldHealth health;
  std::mutex mutex;
  std::condition_variable done;
  SharedHealthCheck shared([&health] { return health.Check(); },
                           [&] {
                             const std::lock_guard lock(mutex);
                             done.notify_all();
                           });
  EXPECT_EQ(shared.Latest().number, 0u);
  EXPECT_EQ(shared.Ask(), 1u);
  ASSERT_TRUE(testing::Eventually([&] { return health.runs() == 1; }, 10s));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(shared.Ask(), 2u);
  health.Release();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return shared.Latest().number == 2; }));
  EXPECT_TRUE(shared.Latest().health.healthy);
  EXPECT_EQ(health.runs(), 2);
}

// A check that waits on the bus holds up no scrape; the probes waiting for
// it are answered once it ends.
TEST(MetricsServerTest, AHealthCheckUnderWayHoldsUpNoScrape) {
  const int port = testing::UnusedLoopbackPort();
  HeldHealth health;
  const MetricsServer server(
      ListenAddress{ListenAddress::Kind::IPv4, "127.0.0.1", port},
      [] { return std::string("m 1\n"); }, [&health] { return health.Check(); });
  auto probe = std::async(std::launch::async,
                          [port] { return testing::HttpGet("127.0.0.1", port, "/healthz"); });
  ASSERT_TRUE(testing::Eventually([&] { return health.runs() == 1; }, 10s));

  const testing::HttpAnswer metrics = testing::HttpGet("127.0.0.1", port, "/metrics", 2s);
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.body, "m 1\n");

  health.Release();
  const testing::HttpAnswer answer = probe.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "ok\n");
}

}  // namespace
}  // namespace zeroconfig::service
