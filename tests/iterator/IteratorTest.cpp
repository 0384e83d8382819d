#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "iterator/Iterator.h"

namespace {

namespace Iterator = ORVA::Iterator;

// The cursor is taken by value, and current is dereferenced only while IsEmpty is false.
template <typename Cursor>
std::vector<std::pair<int, std::string>> Walk(Cursor it) {
  std::vector<std::pair<int, std::string>> seen;
  for (; !it.IsEmpty(); it.Next()) seen.emplace_back(it.index, *it.current);
  return seen;
}

TEST(IteratorTest, WalksThreeElementsInOrderWithTheirIndex) {
  std::list<std::string> list{"a", "b", "c"};
  const std::vector<std::string> vector{"a", "b", "c"};
  const std::vector<std::pair<int, std::string>> expected{{0, "a"}, {1, "b"}, {2, "c"}};
  EXPECT_EQ(Walk(Iterator::From(list)), expected);
  EXPECT_EQ(Walk(Iterator::From(vector)), expected);

  auto it = Iterator::From(list);
  EXPECT_EQ(it.count, 3);
  for (int i = 0; i < 3; ++i) it.Next();
  EXPECT_TRUE(it.IsEmpty());
  EXPECT_EQ(it.index, 3);
}

TEST(IteratorTest, EmptyAndUninitialisedCursorsStayEmpty) {
  std::list<int> empty_list;
  const std::vector<int> empty_vector;
  auto from_list = Iterator::From(empty_list);
  auto from_vector = Iterator::From(empty_vector);
  Iterator::Ext__ConstIterator::Ext<std::vector<int>> never_initialised;
  EXPECT_EQ(from_list.count, 0);
  // Count tells the two apart: 0 over an empty container, -1 before any container is set.
  EXPECT_EQ(never_initialised.count, -1);

  for (Iterator::__CoreIterator* cursor :
       {static_cast<Iterator::__CoreIterator*>(&from_list),
        static_cast<Iterator::__CoreIterator*>(&from_vector),
        static_cast<Iterator::__CoreIterator*>(&never_initialised)}) {
    EXPECT_TRUE(cursor->IsEmpty());
    // Next at the end must change nothing, so index stays 0.
    cursor->Next();  // through the virtual slot
    EXPECT_TRUE(cursor->IsEmpty());
    EXPECT_EQ(cursor->index, 0);
  }
}

TEST(IteratorTest, VirtualSlotsReachTheContainerLayer) {
  std::list<int> list{1, 2};
  auto it = Iterator::From(list);
  Iterator::__CoreIterator& core = it;
  // A step through the base must move the derived cursor's current, from 1 to 2.
  core.Next();
  EXPECT_EQ(*it.current, 2);
  core.Next();
  EXPECT_TRUE(core.IsEmpty());
  EXPECT_EQ(it.current, it.end);
}

}  // namespace
