#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bus/InboxSubject.h"
#include "protocol/BusProtocol.h"
#include "protocol/BusSubjects.h"
#include "support/Subjects.h"

namespace {

using ORVA::ServiceBus::Controller::RequestIdIn;
using zeroconfig::testing::Inbox;

// The C header's subjects are the protocol's.
static_assert(std::string_view(ZC_INBOX_ROOT) == ORVA::ZeroConfig::kInboxRoot);
static_assert(std::string_view(ZC_INBOX_START) == ORVA::ZeroConfig::kInboxStart);
static_assert(std::string_view(ZC_ANNOUNCE_SUBJECT) == ORVA::ZeroConfig::kAnnounceSubject);
static_assert(std::string_view(ZC_WATCH_BEAT_SUBJECT) == ORVA::ZeroConfig::kWatchBeatSubject);

// The answers of the requests and of the watch's syncs are told apart by
// this id alone: anything but a plain decimal number after the last dot is
// no request's, whatever else the subject holds.
TEST(RequestIdTest, ReadsOnlyAPlainNumberAfterTheLastDot) {
  struct Case {
    std::string subject;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {Inbox("abc.7"), 7},
      {Inbox("abc.18446744073709551615"), UINT64_MAX},
      {Inbox("app.x1.0"), 0},
      {Inbox("abc."), std::nullopt},
      {Inbox("abc.12a"), std::nullopt},
      {Inbox("abc.1:"), std::nullopt},
      {Inbox("abc.-1"), std::nullopt},
      {Inbox("abc. 1"), std::nullopt},
      {Inbox("abc.18446744073709551616"), std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestIdIn(c.subject), c.id) << c.subject;
}

}  // namespace
