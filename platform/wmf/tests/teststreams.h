// COM streams for the tests: a finished byte array, and a stream that grows
// as a test appends to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/objidl.h"

namespace wmftest {

// Counted like a COM object; created with one reference.
class CTestStreamBase : public IStream {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Commit(DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Revert() override { return STG_E_INVALIDFUNCTION; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }
  ULONG Refs() const { return refs_.load(); }

 protected:
  virtual ~CTestStreamBase() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Reads a fixed byte array; S_FALSE with fewer bytes at its end.
class CMemoryStream final : public CTestStreamBase {
 public:
  static CMemoryStream* Create(std::vector<uint8_t> bytes) { return new CMemoryStream(std::move(bytes)); }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  size_t Position() const { return position_; }

 private:
  explicit CMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// Bytes arrive with Append. In waiting mode a read waits until it can be
// filled (as the kernel's received stream does) and fails once the stream is
// closed with nothing left; otherwise a read gives what is there (S_FALSE,
// possibly 0 bytes).
class CGrowingStream final : public CTestStreamBase {
 public:
  static CGrowingStream* Create(bool waiting) { return new CGrowingStream(waiting); }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  void Append(const uint8_t* data, size_t size);
  // Reads stop waiting; what is left can still be read.
  void CloseInput();
  size_t Appended() const;
  size_t Consumed() const;
  // Reads started that are waiting for bytes now.
  int Waiting() const;

 private:
  explicit CGrowingStream(bool waiting) : waiting_(waiting) {}
  const bool waiting_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  bool closed_ = false;
  int waiters_ = 0;
};

}  // namespace wmftest
