#include <gtest/gtest.h>
#include <nats/nats.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/bus/NatsMessage.h"
#include "support/ProcessUsage.h"

namespace {

using ORVA::ServiceBus::Controller::DestroyMessage;
using zeroconfig::testing::HeapBytesInUse;

// A request's own message and each answer are destroyed on the request's
// way: their memory is back with the allocator as each call returns, not
// left to nats.c's collector thread to free some time later.
TEST(DestroyMessageTest, FreesEachMessageBeforeItReturns) {
  ASSERT_EQ(nats_Open(-1), NATS_OK);  // nats.c's threads, its collector's included, running
  constexpr std::size_t kMessages = 64;
  constexpr std::size_t kPayload = std::size_t{1} << 20;
  const std::string payload(kPayload, 'x');
  std::vector<natsMsg*> messages(kMessages, nullptr);
  for (natsMsg*& message : messages) {
    ASSERT_EQ(natsMsg_Create(&message, "ZeroConfig.7094", nullptr, payload.data(),
                             static_cast<int>(payload.size())),
              NATS_OK);
  }
  const std::size_t held = HeapBytesInUse();
  for (natsMsg* const message : messages) DestroyMessage(message);
  EXPECT_LE(HeapBytesInUse() + kMessages * kPayload, held);
}

}  // namespace
