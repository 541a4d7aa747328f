// Stable sorting of large elements with one move each.
//
// std::stable_sort moves every element about log(n) times and takes a
// buffer as large as the vector; for elements of hundreds of bytes (a scan's
// skill entries) that costs more than the comparisons. These sort an index
// instead and move each element once into its place, in place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace tarnix::sort_moves {

// Sorts `items` stably by `less` (a strict weak order over T), moving each
// element at most twice and allocating only the index. Same result as std::stable_sort(items,
// less).
template <class T, class Less>
void stable_sort(std::vector<T>& items, Less less) {
  if (items.size() < 2) return;
  if (std::is_sorted(items.begin(), items.end(), less)) return;
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return less(items[a], items[b]); });
  // Follows each cycle of the permutation: the slot's element goes aside
  // once and every other element of the cycle moves once into its place.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    T aside = std::move(items[start]);
    std::size_t slot = start;
    while (order[slot] != start) {
      const std::size_t from = order[slot];
      items[slot] = std::move(items[from]);
      order[slot] = static_cast<std::uint32_t>(slot);
      slot = from;
    }
    items[slot] = std::move(aside);
    order[slot] = static_cast<std::uint32_t>(slot);
  }
}

// Moves every element of `from` to the end of `to`, leaving `from` empty.
template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.reserve(to.size() + from.size());
  std::move(from.begin(), from.end(), std::back_inserter(to));
  from.clear();
}

// The elements of every part in order, in one vector allocated once.
template <class T>
std::vector<T> concatenate(std::vector<std::vector<T>>&& parts) {
  std::size_t count = 0;
  for (const auto& part : parts) count += part.size();
  std::vector<T> out;
  out.reserve(count);
  for (auto& part : parts) {
    std::move(part.begin(), part.end(), std::back_inserter(out));
    part = std::vector<T>();
  }
  return out;
}

}  // namespace tarnix::sort_moves
