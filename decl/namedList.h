// A list of named items (declarations, instances, parameters, members,
// arguments) in the order they were added, found by name in constant time.
//
// Items are read-only once added, so no name can change behind the index:
// a list grows by push_back, or is replaced as a whole. Reading is as for a
// std::vector (begin/end, size, [], at, front, back, data, or the vector
// itself). find(name) gives the first item of that name, as a search from
// the front would.
//
// Most lists hold a handful of items and are searched from the front; a list
// indexes its items once it grows past kLongestSearchedList. The index is a
// hash table of positions (not of names or addresses), so it stays right
// when the vector moves its items and when the list is copied.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace decl {

constexpr std::size_t kLongestSearchedList = 8;

template <typename T>
class NamedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using const_reverse_iterator = typename std::vector<T>::const_reverse_iterator;

  NamedList() = default;
  NamedList(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }

  void push_back(T item) {
    items_.push_back(std::move(item));
    if (!slots_.empty()) {
      if (2 * items_.size() > slots_.size()) rebuildIndex(2 * slots_.size());
      addToIndex(items_.size() - 1);
    } else if (items_.size() > kLongestSearchedList) {
      rebuildIndex(4 * kLongestSearchedList);
    }
  }

  // The first item named `name`, or null.
  const T* find(std::string_view name) const {
    if (slots_.empty()) {
      for (const T& item : items_) {
        if (item.name == name) return &item;
      }
      return nullptr;
    }
    const std::size_t hash = hashOf(name);
    for (std::size_t s = firstSlot(hash); slots_[s].position != kEmpty; s = nextSlot(s)) {
      if (slots_[s].hash != hash) continue;
      const T& item = items_[slots_[s].position];
      if (item.name == name) return &item;
    }
    return nullptr;
  }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_reverse_iterator rbegin() const { return items_.rbegin(); }
  const_reverse_iterator rend() const { return items_.rend(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T& at(std::size_t i) const { return items_.at(i); }
  const T& front() const { return items_.front(); }
  const T& back() const { return items_.back(); }
  const T* data() const { return items_.data(); }
  operator const std::vector<T>&() const { return items_; }

 private:
  // Open addressing with linear probing; a power of two slots, at most half
  // of them taken. Items are indexed in order, so of two items with the same
  // name the first lies earlier on the probe sequence and is the one found.
  struct Slot {
    std::size_t hash = 0;
    std::size_t position = kEmpty;
  };
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);

  static std::size_t hashOf(std::string_view name) { return std::hash<std::string_view>()(name); }
  std::size_t firstSlot(std::size_t hash) const { return hash & (slots_.size() - 1); }
  std::size_t nextSlot(std::size_t s) const { return (s + 1) & (slots_.size() - 1); }

  void addToIndex(std::size_t position) {
    const std::size_t hash = hashOf(items_[position].name);
    std::size_t s = firstSlot(hash);
    while (slots_[s].position != kEmpty) s = nextSlot(s);
    slots_[s] = {hash, position};
  }

  void rebuildIndex(std::size_t slotCount) {
    slots_.assign(slotCount, Slot());
    for (std::size_t i = 0; i < items_.size(); ++i) addToIndex(i);
  }

  std::vector<T> items_;
  std::vector<Slot> slots_;  // empty while the list is short
};

}  // namespace decl
