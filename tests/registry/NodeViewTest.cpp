// The registry's copy of the nodes on its own, without a bus: the owner rules
// that judge a write, the bound on the nodes, and what the listeners hear as
// the follower, the writers and the expiry bring changes. Ages are made by
// stamping nodes in the past, so nothing waits.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BucketKey.h"
#include "NodeView.h"
#include "Request.h"
#include "support/TestClock.h"

namespace zeroconfig::service {
namespace {

constexpr std::int64_t kTtl = 10;
constexpr std::int64_t kTtlNs = kTtl * kNsPerSecond;

Announced Announcement(const std::string& name, const std::string& owner, int port = 80) {
  Announced announced;
  announced.node.ServiceType = "printer";
  announced.node.ServiceName = name;
  announced.node.HostName = "silbo";
  announced.node.TCPPort = port;
  announced.ttl_seconds = kTtl;
  announced.owner_digest = owner;
  return announced;
}

// `announced` as the bucket holds it at `revision`, stored `age_ns` ago.
HeldNode Held(Announced announced, std::uint64_t revision, std::int64_t age_ns = 0) {
  return HeldNode{std::move(announced), revision, NowNs() - age_ns};
}

struct Heard {
  RegistryChange change;
  std::string name;
  bool online;
  bool operator==(const Heard&) const = default;
};

class NodeViewTest : public ::testing::Test {
 protected:
  explicit NodeViewTest(std::size_t max_nodes = 20000) : view_("silbo", max_nodes) {
    view_.OnChange([this](RegistryChange change, const Node& node) {
      heard_.push_back({change, node.ServiceName, node.IsOnline});
    });
  }

  NodeView view_;
  std::vector<Heard> heard_;
};

TEST(NodeViewOwnerRulesTest, AnAnnouncementIsJudgedByTheOwnerOfTheNodeHeld) {
  enum class Outcome { New, Renewed, Changed, CatchUpFirst };
  struct Case {
    const char* what;
    const char* held_owner;  // null: nothing held
    std::int64_t held_age_ns;
    Announced announced;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a node not held", nullptr, 0, Announcement("a", "alice"), Outcome::New},
      {"its owner, the same fields", "alice", 0, Announcement("a", "alice"), Outcome::Renewed},
      {"its owner, another port", "alice", 0, Announcement("a", "alice", 81), Outcome::Changed},
      {"another owner, online", "alice", 0, Announcement("a", "bob"), Outcome::CatchUpFirst},
      {"no owner, online", "alice", 0, Announcement("a", ""), Outcome::CatchUpFirst},
      {"another owner, offline", "alice", 2 * kTtlNs, Announcement("a", "bob"), Outcome::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeView view("silbo", 20000);
    if (c.held_owner != nullptr)
      view.ApplyPut(Held(Announcement("a", c.held_owner), 7, c.held_age_ns));
    const WriteVerdict verdict = view.JudgeAnnouncement(c.announced, false);
    switch (c.outcome) {
      case Outcome::New:
        EXPECT_EQ(verdict.stored, Stored::New);
        EXPECT_EQ(verdict.expected_revision, 0u);
        break;
      case Outcome::Renewed:
      case Outcome::Changed:
        EXPECT_FALSE(verdict.catch_up_first);
        EXPECT_EQ(verdict.stored,
                  c.outcome == Outcome::Renewed ? Stored::Renewed : Stored::Changed);
        EXPECT_EQ(verdict.expected_revision, 7u);
        break;
      case Outcome::CatchUpFirst:
        EXPECT_TRUE(verdict.catch_up_first);
        // Once caught up, the name stays its owner's.
        EXPECT_THROW(view.JudgeAnnouncement(c.announced, true), RequestError);
        break;
    }
  }
}

TEST_F(NodeViewTest, AWithdrawalIsJudgedByTheOwnerOfTheNodeHeld) {
  view_.ApplyPut(Held(Announcement("online", "alice"), 3));
  view_.ApplyPut(Held(Announcement("offline", "alice"), 4, 2 * kTtlNs));
  // Its owner may at once; anyone else once it is offline.
  EXPECT_EQ(view_.JudgeWithdrawal({"printer", "online", "alice"}, false)->expected_revision, 3u);
  EXPECT_EQ(view_.JudgeWithdrawal({"printer", "offline", "bob"}, false)->expected_revision, 4u);
  EXPECT_TRUE(view_.JudgeWithdrawal({"printer", "online", "bob"}, false)->catch_up_first);
  EXPECT_THROW(view_.JudgeWithdrawal({"printer", "online", "bob"}, true), RequestError);
  // A node not held may be one another instance stored: caught up first.
  EXPECT_TRUE(view_.JudgeWithdrawal({"printer", "none", "bob"}, false)->catch_up_first);
  EXPECT_FALSE(view_.JudgeWithdrawal({"printer", "none", "bob"}, true).has_value());
}

class BoundedNodeViewTest : public NodeViewTest {
 protected:
  BoundedNodeViewTest() : NodeViewTest(2) {}
};

TEST_F(BoundedNodeViewTest, NewNodesInFlightAndShownOnesFillItExpiredOnesDoNot) {
  view_.ApplyPut(Held(Announcement("shown", "alice"), 1, 2 * kTtlNs));
  view_.ApplyPut(Held(Announcement("expired", "alice"), 2, 4 * kTtlNs));
  EXPECT_EQ(view_.JudgeAnnouncement(Announcement("first", "bob"), false).stored, Stored::New);
  // The first is in flight: the second would take the registry past two.
  EXPECT_THROW(view_.JudgeAnnouncement(Announcement("second", "bob"), false), RequestError);
  view_.ReleaseReservation();
  EXPECT_EQ(view_.JudgeAnnouncement(Announcement("second", "bob"), false).stored, Stored::New);
  view_.TakeWrite(Announcement("second", "bob"), 3, true);
  EXPECT_THROW(view_.JudgeAnnouncement(Announcement("third", "bob"), false), RequestError);
  // Renewals of known nodes are never refused.
  EXPECT_EQ(view_.JudgeAnnouncement(Announcement("shown", "alice"), false).stored, Stored::Renewed);
}

TEST_F(NodeViewTest, ListenersHearEachChangeAsAQueryWouldListIt) {
  view_.ApplyPut(Held(Announcement("a", "alice"), 1));
  view_.ApplyPut(Held(Announcement("a", "alice"), 1));      // brought again: nothing
  view_.ApplyPut(Held(Announcement("a", "alice", 81), 2));  // changed
  view_.ApplyPut(Held(Announcement("a", "alice"), 1));      // older: nothing
  view_.ApplyPut(Held(Announcement("b", "alice"), 3, 2 * kTtlNs));
  view_.ApplyPut(Held(Announcement("b", "alice"), 4));  // renewed after its TTL
  view_.ApplyPut(Held(Announcement("gone", "alice"), 5, 4 * kTtlNs));
  EXPECT_EQ(heard_, (std::vector<Heard>{{RegistryChange::Added, "a", true},
                                        {RegistryChange::Changed, "a", true},
                                        {RegistryChange::Added, "b", false},
                                        {RegistryChange::Online, "b", true}}));
  EXPECT_EQ(view_.NodesOf("printer").size(), 2u);
  EXPECT_EQ(view_.size(), 3u);
  EXPECT_EQ(view_.States().online, 2u);
  // The node past three TTLs is due for its removal at once.
  const std::vector<Doomed> doomed = view_.TakeDue();
  ASSERT_EQ(doomed.size(), 1u);
  EXPECT_EQ(doomed[0].service_name, "gone");
  EXPECT_EQ(doomed[0].revision, 5u);
}

TEST_F(NodeViewTest, ANodeRemovedHereIsNotBroughtBackByItsOlderRevisions) {
  view_.ApplyPut(Held(Announcement("a", "alice"), 1));
  view_.TakeRemoval("printer", "a");
  view_.ApplyPut(Held(Announcement("a", "alice"), 1));  // the follower, behind
  EXPECT_TRUE(view_.NodesOf("printer").empty());
  // Once the follower brings the removal, a newer write counts again.
  view_.ApplyRemoval(KeyOf("printer", "a"), "printer", "a", 2);
  view_.ApplyPut(Held(Announcement("a", "alice"), 3));
  EXPECT_EQ(heard_, (std::vector<Heard>{{RegistryChange::Added, "a", true},
                                        {RegistryChange::Removed, "a", false},
                                        {RegistryChange::Added, "a", true}}));
}

// A write that arrives past its TTL or its three TTLs (the follower behind),
// or a bucket read afresh that holds the node renewed or not since it was
// told, tells the states it brings as the expiry would have told them.
TEST_F(NodeViewTest, AWriteArrivingLateOrAReadAfreshTellsTheStatesItBrings) {
  const auto fresh_copy = [](std::int64_t age_ns) {
    HeldNodes fresh;
    fresh["printer"].emplace("a", Held(Announcement("a", "alice"), 2, age_ns));
    return fresh;
  };
  const auto put = [](std::int64_t age_ns) {
    return [age_ns](NodeView& view) { view.ApplyPut(Held(Announcement("a", "alice"), 2, age_ns)); };
  };
  const Heard offline{RegistryChange::Offline, "a", false};
  const struct {
    const char* what;
    std::int64_t held_age_ns;
    std::function<void(NodeView&)> bring;
    std::vector<Heard> heard;
    NodeStates::Counts states;
  } cases[] = {
      {"put past its TTL", 0, put(2 * kTtlNs), {offline}, {0, 1}},
      {"put past its three TTLs",
       0,
       put(kLifetimeTtls * kTtlNs),
       {offline, {RegistryChange::Removed, "a", false}},
       {0, 0}},
      {"read afresh past its TTL",
       0,
       [&](NodeView& view) { view.Replace(fresh_copy(2 * kTtlNs)); },
       {offline},
       {0, 1}},
      {"read afresh renewed",
       2 * kTtlNs,
       [&](NodeView& view) { view.Replace(fresh_copy(0)); },
       {{RegistryChange::Online, "a", true}},
       {1, 0}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    NodeView view("silbo", 20000);
    std::vector<Heard> heard;
    view.OnChange([&heard](RegistryChange change, const Node& node) {
      heard.push_back({change, node.ServiceName, node.IsOnline});
    });
    view.ApplyPut(Held(Announcement("a", "alice"), 1, test.held_age_ns));
    heard.clear();
    test.bring(view);
    EXPECT_EQ(heard, test.heard);
    EXPECT_EQ(view.States().online, test.states.online);
    EXPECT_EQ(view.States().offline, test.states.offline);
  }
}

TEST(NodeViewClockTest, ANodeTakenPastItsThreeTtlsAtOnceIsToldOfflineThenGone) {
  testing::TestClock clock;
  NodeView view("silbo", 20000, clock);
  std::vector<Heard> heard;
  view.OnChange([&heard](RegistryChange change, const Node& node) {
    heard.push_back({change, node.ServiceName, node.IsOnline});
  });
  view.ApplyPut(Held(Announcement("a", "alice"), 1));
  // Its deadline comes only when it is past all three TTLs: the process
  // stood still, or the clock was set forward.
  clock.Advance(std::chrono::nanoseconds(kLifetimeTtls * kTtlNs));
  EXPECT_EQ(view.TakeDue().size(), 0u);
  EXPECT_EQ(view.TakeDue().size(), 1u);
  EXPECT_EQ(heard, (std::vector<Heard>{{RegistryChange::Added, "a", true},
                                       {RegistryChange::Offline, "a", false},
                                       {RegistryChange::Removed, "a", false}}));
  EXPECT_TRUE(view.NodesOf("printer").empty());
  EXPECT_EQ(view.States().online + view.States().offline, 0u);
}

}  // namespace
}  // namespace zeroconfig::service
