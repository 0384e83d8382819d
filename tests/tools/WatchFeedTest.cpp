// The watch feed of the service forgets the numbers of a type whose nodes
// are all gone: announcing and withdrawing many distinct types leaves its
// memory where it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "Catalog.h"
#include "Log.h"
#include "ServiceConnection.h"
#include "WatchFeed.h"
#include "support/NatsServer.h"
#include "support/ProcessUsage.h"

namespace zeroconfig::service {
namespace {

using testing::HeapBytesInUse;
using testing::NatsServer;

// Tells the feed of `count` types, each one node announced and withdrawn.
void ChurnTypes(WatchFeed& feed, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    Node node;
    node.ServiceType = "orva,ChurnedType-" + std::to_string(i);
    node.ServiceName = "churned";
    feed.OnRegistryChange(RegistryChange::Added, node);
    feed.OnRegistryChange(RegistryChange::Removed, node);
  }
}

TEST(WatchFeedTest, FiftyThousandTypesAnnouncedAndWithdrawnLeaveNothingBehind) {
  const NatsServer server;
  const int null_fd = open("/dev/null", O_WRONLY);
  {
    const Log log(true, null_fd);
    const Catalog catalog("");
    ServiceConnection bus({server.url()}, "watch-feed-test", log, [] {});
    const NoAnnouncedNodes announced;
    WatchFeed feed(bus, catalog, announced, log);
    ChurnTypes(feed, 0, 1000);  // the buffers of the bus and the feed at their size
    const std::size_t before = HeapBytesInUse();
    ChurnTypes(feed, 1000, 50000);
    // About 100 bytes a type while the numbers of every type were kept.
    EXPECT_LT(HeapBytesInUse(), before + 1000000);
  }
  close(null_fd);
}

}  // namespace
}  // namespace zeroconfig::service
