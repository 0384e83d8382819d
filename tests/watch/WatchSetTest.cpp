// The watch's set of nodes: which event each new state makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/NodeMatchers.h"
#include "zeroconfig/WatchSet.h"

namespace ORVA::ZeroConfig {

// Drives a WatchSet from state to state and compares the reports it makes, each an event with its
// node. Apply takes one node's new state or its removal and Replace a whole new list, and both
// report only what differs from the set held; Present and PresentAll tell the set as it stands.
// Reports gather in the caller's vector from call to call, so the tests clear it or start a new
// one before they count. This comparison lets whole lists of reports be checked, event and node
// together.
inline bool operator==(const WatchReport& a, const WatchReport& b) {
  return a.event == b.event && a.node == b.node;
}

namespace {

ServiceNode NodeOf(const std::string& name, const std::string& display = "d", bool online = true) {
  ServiceNode node;
  node.ServiceType = "orva,Silbo";
  node.ServiceName = name;
  node.DisplayText = display;
  node.IsOnline = online;
  return node;
}

std::vector<WatchEvent> EventsOf(const std::vector<WatchReport>& reports) {
  std::vector<WatchEvent> events;
  for (const WatchReport& report : reports) events.push_back(report.event);
  return events;
}

TEST(WatchSetTest, EachNewStateMakesItsEventAndARepeatedStateNone) {
  struct Step {
    ServiceNode node;
    bool removed;
    std::vector<WatchEvent> expected;
  };
  // One set goes through all the steps, so each expectation rests on the state the steps before it
  // left. Offline and Online are for a node whose flag alone differs. The first removal passes
  // display d, online, while the set holds f, offline: a removal need not match the state held.
  const std::vector<Step> steps = {
      {NodeOf("n"), false, {WatchEvent::Added}},
      {NodeOf("n"), false, {}},
      {NodeOf("n", "d", false), false, {WatchEvent::Offline}},
      {NodeOf("n", "d", false), false, {}},
      {NodeOf("n"), false, {WatchEvent::Online}},
      {NodeOf("n", "e"), false, {WatchEvent::Changed}},
      // Another field and the flag at once: a change.
      {NodeOf("n", "f", false), false, {WatchEvent::Changed}},
      {NodeOf("n"), true, {WatchEvent::Removed}},
      {NodeOf("n"), true, {}},
  };
  WatchSet set;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::vector<WatchReport> reports;
    set.Apply(steps[i].node, steps[i].removed, reports);
    EXPECT_EQ(EventsOf(reports), steps[i].expected) << "step " << i;
  }
}

TEST(WatchSetTest, ARemovalReportsTheLastStateAndAReplacementOnlyTheDifferences) {
  WatchSet set;
  std::vector<WatchReport> reports;
  set.Replace({NodeOf("a"), NodeOf("b"), NodeOf("c")}, reports);
  ASSERT_EQ(reports.size(), 3u);

  reports.clear();
  set.Apply(NodeOf("b", "last"), false, reports);
  // The text sent with the removal is dropped; the report carries the state the set held, with
  // "last".
  set.Apply(NodeOf("b", "ignored"), true, reports);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].event, WatchEvent::Removed);
  EXPECT_EQ(reports[1].node, NodeOf("b", "last"));

  reports.clear();
  // The set holds a and c by now: d is new, a differs in its text, and c, the same as before,
  // makes no report.
  set.Replace({NodeOf("d"), NodeOf("a", "new"), NodeOf("c")}, reports);
  ASSERT_EQ(EventsOf(reports), (std::vector{WatchEvent::Added, WatchEvent::Changed}));
  EXPECT_EQ(reports[0].node.ServiceName, "d");

  reports.clear();
  set.Replace({NodeOf("d")}, reports);
  ASSERT_EQ(EventsOf(reports), (std::vector{WatchEvent::Removed, WatchEvent::Removed}));
  EXPECT_EQ(reports[0].node.ServiceName, "a");
  EXPECT_EQ(reports[1].node.ServiceName, "c");

  // Present follows the order given, then the names.
  set.Replace({NodeOf("d"), NodeOf("z"), NodeOf("b")}, reports);
  // Drops what the Replace above reported, so that the three counted below are those of Present
  // alone.
  reports.clear();
  set.Present({NodeOf("z")}, reports);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].node.ServiceName, "z");
  EXPECT_EQ(reports[1].node.ServiceName, "b");
  EXPECT_EQ(reports[2].node.ServiceName, "d");
}

// The Present list for watches that join is one for all of them while it is
// held and the set has not changed; a list made before stays as it was for
// those still told it.
TEST(WatchSetTest, ThePresentListIsSharedWhileHeldUntilTheSetChanges) {
  struct Step {
    const char* what;
    ServiceNode node;
    bool removed;
    bool changes;
  };
  const std::vector<Step> steps = {
      {"the same state again", NodeOf("a"), false, false},
      {"a removal of no node held", NodeOf("z"), true, false},
      {"a change", NodeOf("a", "new"), false, true},
      {"an addition", NodeOf("c"), false, true},
      {"a removal", NodeOf("b"), true, true},
  };
  WatchSet set;
  std::vector<WatchReport> reports;
  set.Replace({NodeOf("a"), NodeOf("b")}, reports);
  for (const Step& step : steps) {
    const WatchReports before = set.PresentAll();
    // A copy of the contents, to show later that the list held in before was not altered by the
    // step.
    const std::vector<WatchReport> told = *before;
    reports.clear();
    set.Apply(step.node, step.removed, reports);
    const WatchReports after = set.PresentAll();
    // Compares which list it is, not what it holds; the contents are checked after it.
    EXPECT_EQ(after != before, step.changes) << step.what;
    EXPECT_EQ(*before, told) << step.what;
    std::vector<WatchReport> expected;
    set.Present({}, expected);
    EXPECT_EQ(*after, expected) << step.what;
  }
}

}  // namespace
}  // namespace ORVA::ZeroConfig
