// Decoding what the service tells watchers; what is not such a message is
// refused whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/BusProtocol.h"
#include "zeroconfig/WatchMessage.h"

namespace ORVA::ZeroConfig {
namespace {

// Checks how a watched type becomes a bus subject and how three kinds of payload are read: a
// change, a snapshot and a beat. Change puts the members under test and copies of kNode into one
// JSON envelope, which serves changes and snapshots alike; beats are written out whole. The
// readers return a value that is empty when the payload is refused, so the tests check that before
// they look at the fields.
constexpr char kNode[] =
    R"({"ServiceName":"n","ServiceType":"t","DisplayText":"","HostName":"h","IPAddress":"a",)"
    R"("TCPPort":7,"IsLocal":true,"IsOnline":false,"Message":{"k":1}})";

// The members go in as they stand with a comma after them, so they must not be empty; nodes may
// be, which gives an empty Node list.
std::string Change(const std::string& members, const std::string& nodes) {
  return "{" + members + R"(,"ZeroConfig":{"Node":[)" + nodes + "]}}";
}

TEST(WatchSubjectTest, NamesATypeInHexadecimalAndALongOneByADigestTheServerTakes) {
  EXPECT_EQ(WatchSubject(""), std::string(ORVA::ZeroConfig::kWatchSubjectPrefix) + "-");
  // Two hexadecimal digits a byte: a is 61, the comma 2c and B 42.
  EXPECT_EQ(WatchSubject("a,B"), std::string(ORVA::ZeroConfig::kWatchSubjectPrefix) + "612c42");
  const std::string longest_named(kLongestSubjectType, 'x');
  EXPECT_EQ(WatchSubject(longest_named).size(), 22 + 2 * kLongestSubjectType);
  // Longer ones have subjects of one length, and differ.
  for (const std::size_t length : {kLongestSubjectType + 1, std::size_t{1} << 20}) {
    EXPECT_EQ(WatchSubject(std::string(length, 'x')).size(), 22 + 7 + 16u) << length;
  }
  // Both types are two bytes past the limit, alike up to it and with the same letters after it, so
  // neither cutting the type short nor ignoring the order of its bytes would tell them apart.
  EXPECT_NE(WatchSubject(longest_named + "xy"), WatchSubject(longest_named + "yx"));
}

TEST(WatchMessageTest, AChangeCarriesItsInstanceNumberFlagsAndTheNodeAsAQueryDecodesIt) {
  const auto change = ReadWatchChange(Change(
      R"("Instance":"i1","Seq":18446744073709551615,"Prev":5,"Removed":true,"File":false)", kNode));
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->instance, "i1");
  // The largest unsigned 64-bit value, 2^64 - 1, which neither a signed 64-bit integer nor a
  // double holds exactly.
  EXPECT_EQ(change->sequence, 18446744073709551615u);
  EXPECT_EQ(change->previous, 5u);
  EXPECT_TRUE(change->removed);
  EXPECT_FALSE(change->file);
  EXPECT_EQ(change->node.ServiceName, "n");
  EXPECT_EQ(change->node.DisplayText, "h");  // the host, as a query gives it
  EXPECT_EQ(change->node.TCPPort, 7);
  EXPECT_EQ(change->node.JSON, R"({"k":1})");
}

TEST(WatchMessageTest, WhatIsNotAChangeIsRefused) {
  const std::string node = kNode;
  const std::vector<std::string> refused = {
      "",
      "{",
      Change(R"("Seq":1,"Prev":0)", node),                              // no instance
      Change(R"("Instance":"","Seq":1,"Prev":0)", node),                // an empty one
      Change(R"("Instance":"i","Prev":0)", node),                       // no number
      Change(R"("Instance":"i","Seq":1)", node),                        // no number before
      Change(R"("Instance":"i","Seq":-1,"Prev":0)", node),              // a negative one
      Change(R"("Instance":"i","Seq":"1x","Prev":0)", node),            // not a number
      Change(R"("Instance":"i","Seq":1,"Prev":0)", ""),                 // no node
      Change(R"("Instance":"i","Seq":1,"Prev":0)", node + "," + node),  // two
  };
  for (const std::string& payload : refused) {
    EXPECT_FALSE(ReadWatchChange(payload).has_value()) << payload;
  }
}

TEST(WatchMessageTest, ASnapshotCountsItsFileNodesWithinItsNodes) {
  const std::string node = kNode;
  const auto snapshot =
      ReadWatchSnapshot(Change(R"("Instance":"i","Seq":4,"FileNodes":1)", node + "," + node));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->sequence, 4u);
  EXPECT_EQ(snapshot->file_nodes, 1u);
  EXPECT_EQ(snapshot->nodes.size(), 2u);
  // A type without nodes still has a snapshot, and 0 is accepted as its sequence number.
  EXPECT_TRUE(ReadWatchSnapshot(Change(R"("Instance":"i","Seq":0,"FileNodes":0)", "")));
  EXPECT_FALSE(ReadWatchSnapshot(Change(R"("Instance":"i","Seq":0,"FileNodes":2)", node)));
  const auto beat = ReadWatchBeat(R"({"Instance":"b","Seq":3})");
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(beat->instance, "b");
  EXPECT_EQ(beat->sequence, 3u);
  EXPECT_FALSE(ReadWatchBeat(R"({"Seq":3})").has_value());
  EXPECT_FALSE(ReadWatchBeat(R"({"Instance":"b"})").has_value());
}

}  // namespace
}  // namespace ORVA::ZeroConfig
