// CMsgFieldRecordArray<T>: a list of element records of one class T (a
// CMsgRecord or CMsgFieldRecord class that can be default-constructed).
// Wire form: uint16 element count, then each element as one whole record.
// The array owns its elements.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "stravon/core/fields/msgrecord.h"

template <class T>
class CMsgFieldRecordArray : public CMsgField {
 public:
  // Every element record takes at least its 4-byte length on the wire.
  static constexpr uint64_t kMinElementSize = 4;

  // T may still be incomplete where the array is declared (a record that
  // holds an array of its own kind); it is complete where this runs.
  explicit CMsgFieldRecordArray(CMsgRecord* owner) : CMsgField(owner) {
    static_assert(std::is_base_of_v<CMsgRecord, T>, "elements are records");
  }

  size_t Count() const { return m_items.size(); }
  T& operator[](size_t i) { return *m_items[i]; }
  const T& operator[](size_t i) const { return *m_items[i]; }
  // Appends a new default element and returns it.
  T& Add() {
    m_items.push_back(std::make_unique<T>());
    return *m_items.back();
  }
  // Frees the elements beyond n; adds default elements up to n.
  void Resize(size_t n) {
    if (n < m_items.size()) {
      m_items.resize(n);
      return;
    }
    m_items.reserve(n);
    while (m_items.size() < n) m_items.push_back(std::make_unique<T>());
  }

  void SetBorrowing(bool on) override {
    for (auto& item : m_items) item->SetBorrowingAll(on);
  }
  void Reset() override { m_items.clear(); }

  // The count is refused when the bytes left in the enclosing record cannot
  // hold that many records; elements are then made one by one as they are
  // read, so a body can never make the reader build more elements than it
  // carries. A failed read keeps the elements read so far (the failing one
  // last).
  bool Read(CMsgReader& reader) override {
    uint16_t count = 0;
    if (!reader.TakeUInt16(&count)) return false;
    if (static_cast<uint64_t>(count) * kMinElementSize > reader.Remaining()) return false;
    for (size_t i = 0; i < count; ++i) {
      if (i == m_items.size()) m_items.push_back(std::make_unique<T>());
      if (!m_items[i]->ReadFields(reader)) {
        m_items.resize(i + 1);
        return false;
      }
    }
    m_items.resize(count);
    return true;
  }

  bool Write(CMsgWriter& writer) const override {
    if (!writer.PutCount(m_items.size())) return false;
    for (const auto& item : m_items)
      if (!item->WriteFields(writer)) return false;
    return true;
  }

  void Detach() override {
    for (auto& item : m_items) item->DetachAll();
  }

 private:
  std::vector<std::unique_ptr<T>> m_items;
};
