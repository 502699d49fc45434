#pragma once
// The project's JSON value: nlohmann's value over an insertion-ordered map with a hash index,
// so key order (part of every file format here) is kept and lookups stay O(1) in maps of
// thousands of games (the library's own ordered map looks keys up linearly).
// This header is light on purpose; include <nlohmann/json.hpp> only where values are built or read.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumetra::util::detail {

template <class Key, class T, class IgnoredLess = std::less<>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct ordered_map : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  // transparent: lookups by string_view or literal build no std::string
  using key_compare = std::equal_to<>;

  ordered_map() noexcept(noexcept(Container())) : Container{} {}
  explicit ordered_map(const Allocator& alloc) : Container{alloc} {}
  template <class It>
  ordered_map(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
    insert(first, last);
  }
  ordered_map(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : Container{alloc} {
    insert(init.begin(), init.end());
  }

  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& t) {
    if (auto i = index_of(key); i != npos) return {this->begin() + i, false};
    make_room();
    Container::emplace_back(std::forward<K>(key), std::forward<T>(t));
    note_appended();
    return {std::prev(this->end()), true};
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](K&& key) const {
    return at(std::forward<K>(key));
  }

  template <class K>
  T& at(const K& key) {
    if (auto i = index_of(key); i != npos) return Container::operator[](i).second;
    throw std::out_of_range("key not found");
  }
  template <class K>
  const T& at(const K& key) const {
    if (auto i = index_of(key); i != npos) return Container::operator[](i).second;
    throw std::out_of_range("key not found");
  }

  template <class K, std::enable_if_t<!std::is_convertible_v<K, const_iterator>, int> = 0>
  size_type erase(const K& key) {
    auto i = index_of(key);
    if (i == npos) return 0;
    erase(this->begin() + i);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const auto gap = std::distance(first, last);
    const auto offset = std::distance(this->begin(), first);
    // pair<const Key, T> cannot be assigned, so elements are rebuilt in place
    for (auto it = first; std::next(it, gap) != this->end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, gap))};
    }
    Container::resize(this->size() - static_cast<size_type>(gap));
    rebuild_index();
    return this->begin() + offset;
  }
  void clear() noexcept {
    Container::clear();
    slots_.clear();
    indexed_ = 0;
  }

  template <class K>
  size_type count(const K& key) const {
    return index_of(key) == npos ? 0 : 1;
  }
  template <class K>
  iterator find(const K& key) {
    auto i = index_of(key);
    return i == npos ? this->end() : this->begin() + i;
  }
  template <class K>
  const_iterator find(const K& key) const {
    auto i = index_of(key);
    return i == npos ? this->end() : this->begin() + i;
  }

  std::pair<iterator, bool> insert(value_type&& value) {
    return emplace(value.first, std::move(value.second));
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    if (auto i = index_of(value.first); i != npos) return {this->begin() + i, false};
    make_room();
    Container::push_back(value);
    note_appended();
    return {std::prev(this->end()), true};
  }
  template <typename InputIt,
            typename = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

 private:
  static constexpr size_type npos = static_cast<size_type>(-1);
  static constexpr size_type kLinearLimit = 8;  // small maps are scanned, not indexed

  static std::size_t hash_of(std::string_view key) noexcept {
    return std::hash<std::string_view>{}(key);
  }

  template <class K>
  size_type index_of(const K& key) const {
    const std::string_view wanted(key);
    // the index is only trusted when it covers every entry; otherwise scan
    if (slots_.empty() || indexed_ != this->size()) {
      for (size_type i = 0; i < this->size(); ++i)
        if (std::string_view(Container::operator[](i).first) == wanted) return i;
      return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash_of(wanted) & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return npos;
      if (std::string_view(Container::operator[](slot - 1).first) == wanted) return slot - 1;
    }
  }

  // Grows the entries the way the vector would, but moving each value: the vector itself
  // copies entries whose move may throw, and a pair with a const key is one of them, so one
  // more key in an object holding a large array would copy that whole array.
  void make_room() {
    if (this->size() < this->capacity()) return;
    Container grown(this->get_allocator());
    grown.reserve(this->capacity() < 4 ? 4 : 2 * this->capacity());
    for (auto& entry : static_cast<Container&>(*this))
      grown.emplace_back(entry.first, std::move(entry.second));
    Container::swap(grown);
  }

  void note_appended() {
    if (this->size() <= kLinearLimit) return;
    if (indexed_ + 1 != this->size() || (this->size() * 2) > slots_.size()) {
      rebuild_index();
      return;
    }
    place(this->size() - 1);
    indexed_ = this->size();
  }

  void place(size_type i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash_of(std::string_view(Container::operator[](i).first)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }

  void rebuild_index() {
    slots_.clear();
    indexed_ = 0;
    if (this->size() <= kLinearLimit) return;
    std::size_t capacity = 16;
    while (capacity < this->size() * 4) capacity *= 2;
    slots_.assign(capacity, 0);
    for (size_type i = 0; i < this->size(); ++i) place(i);
    indexed_ = this->size();
  }

  std::vector<std::uint32_t> slots_;  // open addressing: 0 empty, else entry index + 1
  size_type indexed_ = 0;             // entries the index covers
};

}  // namespace lumetra::util::detail

namespace lumetra {
using Json = nlohmann::basic_json<util::detail::ordered_map>;
}  // namespace lumetra
