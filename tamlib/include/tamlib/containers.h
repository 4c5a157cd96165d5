// containers.h: the core library's ordered array and ordered map.
//
// Thread safety: a container belongs to one thread at a time; concurrent reads
// are safe while nobody changes it. Callers that share one lock it themselves.
// Failure: allocation failures throw std::bad_alloc; out-of-range access is the
// caller's fault and is not checked.
#ifndef TAMLIB_CONTAINERS_H_
#define TAMLIB_CONTAINERS_H_

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace TamLib201 {

// An ordered, growable array.
template <typename T>
class SIArray {
 public:
  SIArray() = default;

  size_t GetSize() const { return m_items.size(); }
  // Grows with default-built elements or shrinks from the end.
  void SetSize(size_t size) { m_items.resize(size); }
  void Add(const T& item) { m_items.push_back(item); }
  void RemoveAll() { m_items.clear(); }

  T& operator[](size_t index) { return m_items[index]; }
  const T& operator[](size_t index) const { return m_items[index]; }

  bool operator==(const SIArray& other) const {
    return m_items == other.m_items;
  }

 private:
  std::vector<T> m_items;
};

// A map ordered by K's operator<, keys unique.
template <typename K, typename V>
class SIMap {
 public:
  SIMap() = default;

  // Adds a new entry, or replaces the value of the existing one. The replaced
  // value is destroyed before SetAt returns.
  void SetAt(const K& key, const V& value) {
    m_items.insert_or_assign(key, value);
  }
  // Copies the value into `value` and answers true when `key` is present;
  // otherwise answers false and leaves `value` alone.
  bool Lookup(const K& key, V& value) const {
    auto it = m_items.find(key);
    if (it == m_items.end()) return false;
    value = it->second;
    return true;
  }
  // Answers whether an entry was removed.
  bool RemoveKey(const K& key) { return m_items.erase(key) != 0; }
  void RemoveAll() { m_items.clear(); }
  size_t GetCount() const { return m_items.size(); }

 private:
  std::map<K, V> m_items;
};

}  // namespace TamLib201

#endif  // TAMLIB_CONTAINERS_H_
