#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bus/InboxSubject.h"

namespace {

using ORVA::ServiceBus::Controller::RequestIdIn;

// The answers of the requests and of the watch's syncs are told apart by
// this id alone: anything but a plain decimal number after the last dot is
// no request's, whatever else the subject holds.
TEST(RequestIdTest, ReadsOnlyAPlainNumberAfterTheLastDot) {
  struct Case {
    std::string_view subject;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {"_INBOX.abc.7", 7},
      {"_INBOX.abc.18446744073709551615", UINT64_MAX},
      {"_INBOX.app.x1.0", 0},
      {"_INBOX.abc.", std::nullopt},
      {"_INBOX.abc.12a", std::nullopt},
      {"_INBOX.abc.1:", std::nullopt},
      {"_INBOX.abc.-1", std::nullopt},
      {"_INBOX.abc. 1", std::nullopt},
      {"_INBOX.abc.18446744073709551616", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestIdIn(c.subject), c.id) << c.subject;
}

}  // namespace
