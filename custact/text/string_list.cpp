#include "text/string_list.h"

#include <new>
#include <utility>

#include "platform/heap.h"
#include "text/capacity.h"

namespace {

// Keeps capacity * sizeof(WideString) within 32 bits.
constexpr int32_t kMaxCount = 0x0FFFFFFF;

}  // namespace

WideStringList::~WideStringList() { Clear(); }

WideStringList::WideStringList(WideStringList&& other)
    : items_(other.items_), count_(other.count_), capacity_(other.capacity_),
      failed_(other.failed_) {
  other.items_ = nullptr;
  other.count_ = other.capacity_ = 0;
}

WideStringList& WideStringList::operator=(WideStringList&& other) {
  if (this != &other) {
    Clear();
    items_ = other.items_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    failed_ = other.failed_;
    other.items_ = nullptr;
    other.count_ = other.capacity_ = 0;
  }
  return *this;
}

void WideStringList::Clear() {
  for (int32_t i = 0; i < count_; ++i) items_[i].~WideString();
  FreeBytes(items_);
  items_ = nullptr;
  count_ = capacity_ = 0;
  failed_ = false;
}

void WideStringList::Fail() {
  Clear();
  failed_ = true;
}

void WideStringList::Append(WideString item) {
  if (failed_) return;
  if (item.Failed() || count_ == kMaxCount) {
    Fail();
    return;
  }
  if (count_ == capacity_) {
    int32_t capacity = GrownCapacity(capacity_, count_ + 1, kMaxCount, 8);
    WideString* items =
        static_cast<WideString*>(AllocateBytes(static_cast<uint32_t>(capacity) * sizeof(WideString)));
    if (items == nullptr) {
      Fail();
      return;
    }
    for (int32_t i = 0; i < count_; ++i) {
      new (&items[i]) WideString(std::move(items_[i]));
      items_[i].~WideString();
    }
    FreeBytes(items_);
    items_ = items;
    capacity_ = capacity;
  }
  new (&items_[count_]) WideString(std::move(item));
  ++count_;
}
