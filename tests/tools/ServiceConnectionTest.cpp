// A connection of the service goes only once nats.c's shared delivery thread
// has let go of its subscriptions, and once nats.c has told its closing:
// what that thread frees later would find nats.c's collector stopped by the
// library's close, and stay unfreed; an event told later would read the
// connection gone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>

#include "Log.h"
#include "ServiceConnection.h"
#include "support/NatsServer.h"

namespace zeroconfig::service {
namespace {

using testing::NatsServer;

TEST(ServiceConnectionTest, GoesOnceTheDeliveryThreadHasLetGoOfItsSubscriptions) {
  const NatsServer server;
  const int null_fd = open("/dev/null", O_WRONLY);
  std::promise<void> closed;
  const std::shared_future<void> closed_seen = closed.get_future().share();
  std::promise<void> handling;
  std::atomic<bool> handler_returned{false};
  {
    const Log log(true, null_fd);
    ServiceConnection bus({server.url()}, "service-connection-test", log,
                          [&closed] { closed.set_value(); });
    // The delivery thread is still in this handler when the connection
    // closes, with the subscriptions' last word queued behind it.
    bus.Subscribe("held", [&](const BusMessage&) {
      handling.set_value();
      closed_seen.wait();
      handler_returned = true;
    });
    bus.Subscribe("idle", [](const BusMessage&) {});
    bus.Flush();
    natsConnection* raw = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&raw, server.url().c_str()), NATS_OK);
    const std::unique_ptr<natsConnection, decltype(&natsConnection_Destroy)> sender(
        raw, &natsConnection_Destroy);
    ASSERT_EQ(natsConnection_PublishString(sender.get(), "held", ""), NATS_OK);
    ASSERT_EQ(natsConnection_Flush(sender.get()), NATS_OK);
    handling.get_future().wait();
  }
  EXPECT_TRUE(handler_returned);
  close(null_fd);
}

TEST(ServiceConnectionTest, GoesOnceItsClosingWasTold) {
  const NatsServer server;
  const int null_fd = open("/dev/null", O_WRONLY);
  std::atomic<bool> told{false};
  {
    const Log log(true, null_fd);
    const ServiceConnection bus({server.url()}, "service-connection-test", log,
                                [&told] { told = true; });
  }
  EXPECT_TRUE(told);
  close(null_fd);
}

}  // namespace
}  // namespace zeroconfig::service
