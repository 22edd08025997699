// Test support for the writer and the network sink: a sink that records what
// a writer hands it, copying samples from a reader into a writer, and a
// loopback HTTP client.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/wmf/wmsdk.h"
#include "platform/wmf/tests/readerhelpers.h"

namespace wmftest {

class CRecordingSink final : public IWMWriterSink {
 public:
  static CRecordingSink* Create() { return new CRecordingSink(); }
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT OnHeader(INSSBuffer* header) override;
  HRESULT IsRealTime(BOOL* realTime) override;
  HRESULT AllocateDataUnit(DWORD, INSSBuffer**) override { return E_NOTIMPL; }
  HRESULT OnDataUnit(INSSBuffer* unit) override;
  HRESULT OnEndWriting() override;

  std::vector<uint8_t> Header() const;
  std::vector<std::vector<uint8_t>> Units() const;
  int Ends() const { return ends_.load(); }
  // Header and units joined: the ASF stream as a file.
  std::vector<uint8_t> Joined() const;

 private:
  CRecordingSink() = default;
  ~CRecordingSink() = default;
  std::atomic<ULONG> refs_{1};
  mutable std::mutex lock_;
  std::vector<uint8_t> header_;
  std::vector<std::vector<uint8_t>> units_;
  std::atomic<int> ends_{0};
};

struct Source {
  std::vector<Sample> samples;
  CComPtr<IWMSyncReader> reader;  // open, its samples read into `samples`
  CComPtr<IWMProfile> profile;
};
// Opens `bytes` with a reader and reads all of its samples.
bool LoadSource(const std::vector<uint8_t>& bytes, Source* source);

// A writer set up with the profile and sinks, not begun.
CComPtr<IWMWriter> MakeWriter(IWMProfile* profile, const std::vector<IWMWriterSink*>& sinks);
CComPtr<IWMWriterAdvanced> AdvancedOf(IWMWriter* writer);
// Writes samples [from, to) with their times less `base`.
HRESULT WriteSamples(IWMWriterAdvanced* writer, const std::vector<Sample>& samples, size_t from, size_t to,
                     QWORD base = 0);

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A blocking loopback client with time-outs.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port);
  ~LoopbackClient();
  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& text);
  // Reads until `count` bytes are held, the peer closes, or the time-out.
  size_t ReadAtLeast(size_t count, int timeoutMs);
  // Reads until the peer closes; false on time-out.
  bool ReadToClose(int timeoutMs);
  const std::string& Received() const { return received_; }
  bool Closed() const { return closed_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

}  // namespace wmftest
