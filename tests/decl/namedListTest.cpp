// Lists of named items, found by name: searched while short, indexed once
// long, and always answering as a search from the front would.
#include <gtest/gtest.h>

#include <string>

#include "decl/namedList.h"

namespace {

// The list finds items by their name member. The value tells apart items that share a name.
struct Item {
  std::string name;
  int value = 0;
};

using List = decl::NamedList<Item>;

std::string nameOf(int i) { return "item" + std::to_string(i); }

List listOf(int count) {
  List list;
  for (int i = 0; i < count; ++i) list.push_back({nameOf(i), i});
  return list;
}

// Every item is found where it lies; names not in the list are not found.
void expectFindsEachItem(const List& list, int count) {
  ASSERT_EQ(list.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const Item* found = list.find(nameOf(i));
    ASSERT_NE(found, nullptr) << nameOf(i);
    // Comparing addresses, not values, shows that the answer lies in this very list and not in one
    // it was copied from.
    EXPECT_EQ(found, &list[static_cast<std::size_t>(i)]);
  }
  // The name after the last, one before the first, the bare prefix and the empty string must all
  // be absent.
  for (const std::string& absent :
       {nameOf(count), nameOf(-1), std::string("item"), std::string()}) {
    EXPECT_EQ(list.find(absent), nullptr) << absent;
  }
}

// The two middle sizes lie on either side of the switch from searching to indexing, where a
// mistake by one would show.
const int kSizes[] = {0,
                      1,
                      static_cast<int>(decl::kLongestSearchedList),
                      static_cast<int>(decl::kLongestSearchedList) + 1,
                      100,
                      5000};

TEST(NamedList, FindsEveryItemAtAnySize) {
  for (const int count : kSizes) {
    SCOPED_TRACE(count);
    expectFindsEachItem(listOf(count), count);
  }
}

TEST(NamedList, FindsTheFirstOfTwoItemsOfOneName) {
  for (const int count : kSizes) {
    // An empty list has no item to repeat.
    if (count == 0) continue;
    SCOPED_TRACE(count);
    List list = listOf(count);
    const int twice = count / 2;
    list.push_back({nameOf(twice), -1});
    // The list grows on between the two repeats, so short lists can pass into indexing with a
    // repeated name already inside. A count of 100 repeats "item50" and ends with 402 items, and
    // the lookup must still give the one at 50.
    for (int i = 0; i < 3 * count; ++i) list.push_back({"later" + std::to_string(i), i});
    list.push_back({nameOf(twice), -2});
    EXPECT_EQ(list.find(nameOf(twice))->value, twice);
    EXPECT_EQ(list.find(nameOf(twice)), &list[static_cast<std::size_t>(twice)]);
  }
}

TEST(NamedList, CopyFindsItsOwnItems) {
  for (const int count : kSizes) {
    SCOPED_TRACE(count);
    List original = listOf(count);
    const List copy = original;
    // Starts with items of its own, so the assignment has to replace both the items and whatever
    // was kept for finding them.
    List assigned = listOf(3);
    assigned = copy;
    // Added after copying. The copies must not find this name, which the helper checks as the
    // first absent one.
    original.push_back({nameOf(count), count});
    expectFindsEachItem(copy, count);
    expectFindsEachItem(assigned, count);
    expectFindsEachItem(original, count + 1);
    // Moving must carry the lookup along with the items; the original is not used again.
    const List moved = std::move(original);
    expectFindsEachItem(moved, count + 1);
  }
}

TEST(NamedList, BuiltFromABracedList) {
  // The name "a" stands first and last, so the value 1 shows that the earlier item wins here too.
  const List list = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5},
                     {"f", 6}, {"g", 7}, {"h", 8}, {"i", 9}, {"a", 10}};
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.find("a")->value, 1);
  EXPECT_EQ(list.find("i")->value, 9);
  EXPECT_EQ(list.find("j"), nullptr);
}

}  // namespace
