/*
 * Checks stable_sort against the standard one on random items, and that concatenate and append
 * join vectors in order.
 */
#include "util/sort_moves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tarnix::sort_moves {
namespace {

struct Item {
  int key = 0;
  std::string payload;  // tells equal keys apart
  bool operator==(const Item&) const = default;
};

bool by_key(const Item& a, const Item& b) {
  return a.key < b.key;
}

TEST(SortMoves, StableSortEqualsTheStandardStableSort) {
  // A fixed seed gives the same items on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const std::size_t size : {0U, 1U, 2U, 3U, 10U, 257U, 1000U}) {
    // With 1 key all items tie and must keep their order; 3 keys give long runs of ties, and 1000
    // give few.
    for (const int keys : {1, 3, 1000}) {
      std::vector<Item> items;
      for (std::size_t i = 0; i < size; ++i) {
        items.push_back({static_cast<int>(random() % keys), "item " + std::to_string(i)});
      }
      std::vector<Item> expected = items;
      std::stable_sort(expected.begin(), expected.end(), by_key);
      stable_sort(items, by_key);
      EXPECT_EQ(items, expected) << size << " items, " << keys << " keys";
    }
  }
}

TEST(SortMoves, ConcatenateKeepsPartOrderAndAppendEmptiesTheSource) {
  std::vector<std::vector<Item>> parts{{{1, "a"}, {2, "b"}}, {}, {{0, "c"}}};
  EXPECT_EQ(concatenate(std::move(parts)), (std::vector<Item>{{1, "a"}, {2, "b"}, {0, "c"}}));

  std::vector<Item> to{{5, "x"}};
  std::vector<Item> from{{6, "y"}, {7, "z"}};
  append(to, std::move(from));
  EXPECT_EQ(to, (std::vector<Item>{{5, "x"}, {6, "y"}, {7, "z"}}));
  // Moving the elements out one by one would leave three emptied items behind, so append has to
  // clear its source as well.
  EXPECT_TRUE(from.empty());
}

}  // namespace
}  // namespace tarnix::sort_moves
