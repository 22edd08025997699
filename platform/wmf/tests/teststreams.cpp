/*
 * These two IStream sources feed tests from memory: one reads a fixed array, the other blocks or
 * comes up short until a test appends more. In the growing stream a mutex guards the bytes, the
 * read position and the closed flag, and a condition variable wakes readers after an append or
 * close.
 */
#include "platform/wmf/tests/teststreams.h"

#include <algorithm>
#include <cstring>

namespace wmftest {

HRESULT CTestStreamBase::QueryInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
    *object = static_cast<IStream*>(this);
    // The pointer handed out carries its own reference, which the caller releases.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CMemoryStream::Read(void* buffer, ULONG count, ULONG* read) {
  const size_t n = std::min<size_t>(count, bytes_.size() - position_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  if (read != nullptr) *read = static_cast<ULONG>(n);
  return n == count ? S_OK : S_FALSE;
}

HRESULT CGrowingStream::Read(void* buffer, ULONG count, ULONG* read) {
  std::unique_lock<std::mutex> hold(lock_);
  // The waiter count is raised under the lock, so a test that sees Waiting() above 0 knows a read
  // has reached its wait.
  if (waiting_) {
    ++waiters_;
    changed_.notify_all();
    // Waits for the whole count: with 10 bytes left and 16 asked, the reader sleeps until 6 more
    // arrive or the input closes.
    changed_.wait(hold, [&] { return closed_ || bytes_.size() - position_ >= count; });
    --waiters_;
  }
  const size_t n = std::min<size_t>(count, bytes_.size() - position_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  if (read != nullptr) *read = static_cast<ULONG>(n);
  if (waiting_ && n == 0) return E_FAIL;
  return n == count ? S_OK : S_FALSE;
}

void CGrowingStream::Append(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> hold(lock_);
  bytes_.insert(bytes_.end(), data, data + size);
  changed_.notify_all();
}

void CGrowingStream::CloseInput() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  changed_.notify_all();
}

size_t CGrowingStream::Appended() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_.size();
}

size_t CGrowingStream::Consumed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return position_;
}

int CGrowingStream::Waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return waiters_;
}

}  // namespace wmftest
