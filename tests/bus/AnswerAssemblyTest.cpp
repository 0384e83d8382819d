#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/bus/AnswerAssembly.h"
#include "protocol/AnswerParts.h"
#include "protocol/BusProtocol.h"

namespace {

using ORVA::ServiceBus::Controller::AnswerAssembly;
using ORVA::ZeroConfig::AnswerPart;
using Step = AnswerAssembly::Step;

// A part of the three-part answer "aaabbbcc" (8 bytes) as it arrives.
struct Arrival {
  AnswerPart part;
  std::string bytes;
};

Arrival Part(std::uint64_t number, std::string bytes) {
  return {{number, 3, 8, number == 3}, std::move(bytes)};
}

// Each sequence of parts, fed in order, ends in the step given; a complete
// one gives exactly the answer, however its parts came.
TEST(AnswerAssemblyTest, JoinsWholePartsInNumberOrderAndEndsAtTheFirstFault) {
  const std::string kAnswer = "aaabbbcc";
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    Step step;
  };
  const Case cases[] = {
      {"in order", {Part(1, "aaa"), Part(2, "bbb"), Part(3, "cc")}, Step::Complete},
      {"reversed", {Part(3, "cc"), Part(2, "bbb"), Part(1, "aaa")}, Step::Complete},
      {"repeated",
       {Part(1, "aaa"), Part(1, "xxx"), Part(2, "bbb"), Part(2, "bbb"), Part(3, "cc")},
       Step::Complete},
      {"one missing", {Part(1, "aaa"), Part(3, "cc")}, Step::Incomplete},
      {"number 0 (unreadable headers)", {{AnswerPart{}, "aaa"}}, Step::Fault},
      {"number beyond the total", {Part(1, "aaa"), {{4, 3, 8, false}, "x"}}, Step::Fault},
      {"another total", {Part(1, "aaa"), {{2, 4, 8, false}, "bbb"}}, Step::Fault},
      {"another size", {Part(1, "aaa"), {{2, 3, 9, false}, "bbb"}}, Step::Fault},
      {"an empty part", {Part(1, "aaa"), Part(2, "")}, Step::Fault},
      {"the end mark early", {{{1, 3, 8, true}, "aaa"}}, Step::Fault},
      {"no end mark on the last",
       {Part(1, "aaa"), Part(2, "bbb"), {{3, 3, 8, false}, "cc"}},
       Step::Fault},
      {"more bytes than said", {Part(1, "aaa"), Part(2, "bbbbbb")}, Step::Fault},
      {"fewer bytes than said", {Part(1, "aaa"), Part(2, "bb"), Part(3, "cc")}, Step::Fault},
      {"more parts than bytes", {{{1, 9, 8, false}, "a"}}, Step::Fault},
      {"larger than an answer may be",
       {{{1, 3, ORVA::ZeroConfig::kMaxAnswerBytes + 1, false}, "aaa"}},
       Step::Fault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerAssembly assembly;
    Step step = Step::Incomplete;
    for (const Arrival& arrival : c.arrivals) {
      step = assembly.Add(arrival.part, arrival.bytes);
      if (step != Step::Incomplete) break;
    }
    EXPECT_EQ(step, c.step);
    if (step == Step::Complete) {
      const ORVA::DString answer = assembly.Take();
      EXPECT_EQ(std::string(answer.data(), answer.size()), kAnswer);
    }
  }
}

// The slices the service cuts cover the answer once, in order, each within
// the message size with the room for its headers.
TEST(AnswerAssemblyTest, SlicesCoverTheAnswerWithinTheMessageSize) {
  constexpr std::int64_t kMaxPayload = 1048576;
  const std::size_t room = kMaxPayload - ORVA::ZeroConfig::kPartHeaderRoom;
  EXPECT_TRUE(ORVA::ZeroConfig::SliceAnswer(0, kMaxPayload).empty());
  EXPECT_TRUE(ORVA::ZeroConfig::SliceAnswer(10, ORVA::ZeroConfig::kPartHeaderRoom).empty());
  for (const std::size_t bytes : {std::size_t{1}, room, room + 1, std::size_t{2100042}}) {
    SCOPED_TRACE(bytes);
    const auto slices = ORVA::ZeroConfig::SliceAnswer(bytes, kMaxPayload);
    std::size_t offset = 0;
    for (const auto& slice : slices) {
      EXPECT_EQ(slice.offset, offset);
      EXPECT_EQ(slice.total, slices.size());
      EXPECT_GT(slice.size, 0u);
      EXPECT_LE(slice.size, room);
      offset += slice.size;
    }
    EXPECT_EQ(offset, bytes);
  }
  // The headers fit their room at the largest numbers they may carry.
  const ORVA::ZeroConfig::AnswerSlice largest{~std::size_t{0}, ~std::size_t{0}, 0, 1};
  std::size_t header_bytes = std::string("NATS/1.0\r\n\r\n").size();
  for (const auto& [name, value] : ORVA::ZeroConfig::PartHeaders(largest, ~std::size_t{0})) {
    header_bytes += std::string(name).size() + 2 + value.size() + 2;
  }
  EXPECT_LE(header_bytes, ORVA::ZeroConfig::kPartHeaderRoom);
}

}  // namespace
