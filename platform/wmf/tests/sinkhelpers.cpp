/*
 * Supplies both ends of the writer tests. LoadSource turns a stream in memory into a profile and
 * compressed samples, MakeWriter sets up a writer for that profile with its sinks attached, and
 * WriteSamples pushes a range of the samples through it. What comes out is kept by a recording
 * sink, whose lock guards the header and units, or read over TCP by a loopback client that gathers
 * the received bytes.
 */
#include "platform/wmf/tests/sinkhelpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/wmf/tests/teststreams.h"

namespace wmftest {

HRESULT CRecordingSink::QueryInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_IWMWriterSink) {
    *object = static_cast<IWMWriterSink*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

namespace {
std::vector<uint8_t> BytesOf(INSSBuffer* buffer) {
  BYTE* data = nullptr;
  DWORD length = 0;
  buffer->GetBufferAndLength(&data, &length);
  return std::vector<uint8_t>(data, data + length);
}
}  // namespace

HRESULT CRecordingSink::OnHeader(INSSBuffer* header) {
  std::lock_guard<std::mutex> hold(lock_);
  header_ = BytesOf(header);
  // A new header starts a new recording: units that came before it are dropped, so Joined doesn't
  // mix them with the new header.
  units_.clear();
  return S_OK;
}

HRESULT CRecordingSink::IsRealTime(BOOL* realTime) {
  *realTime = FALSE;
  return S_OK;
}

HRESULT CRecordingSink::OnDataUnit(INSSBuffer* unit) {
  std::lock_guard<std::mutex> hold(lock_);
  units_.push_back(BytesOf(unit));
  return S_OK;
}

HRESULT CRecordingSink::OnEndWriting() {
  ++ends_;
  return S_OK;
}

std::vector<uint8_t> CRecordingSink::Header() const {
  std::lock_guard<std::mutex> hold(lock_);
  return header_;
}

std::vector<std::vector<uint8_t>> CRecordingSink::Units() const {
  std::lock_guard<std::mutex> hold(lock_);
  return units_;
}

// One hold of the lock covers header and units, so both belong to the same recording; separate
// calls to Header and Units could straddle an OnHeader.
std::vector<uint8_t> CRecordingSink::Joined() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint8_t> all = header_;
  for (const auto& u : units_) all.insert(all.end(), u.begin(), u.end());
  return all;
}

bool LoadSource(const std::vector<uint8_t>& bytes, Source* source) {
  source->reader = MakeReader();
  if (!source->reader) return false;
  CComPtr<IStream> stream;
  stream.Attach(CMemoryStream::Create(bytes));
  if (FAILED(source->reader->OpenStream(stream.Get()))) return false;
  source->profile = ProfileOf(source->reader.Get());
  source->samples = ReadAll(source->reader.Get());
  return source->profile && !source->samples.empty();
}

CComPtr<IWMWriter> MakeWriter(IWMProfile* profile, const std::vector<IWMWriterSink*>& sinks) {
  CComPtr<IWMWriter> writer;
  if (FAILED(WMCreateWriter(nullptr, writer.Receive()))) return writer;
  if (FAILED(writer->SetProfile(profile))) return CComPtr<IWMWriter>();
  DWORD inputs = 0;
  writer->GetInputCount(&inputs);
  // Null properties tell the writer that the input arrives already compressed, which is how
  // WriteSamples delivers it through WriteStreamSample.
  for (DWORD i = 0; i < inputs; ++i) writer->SetInputProps(i, nullptr);
  CComPtr<IWMWriterAdvanced> advanced = AdvancedOf(writer.Get());
  for (IWMWriterSink* sink : sinks) advanced->AddSink(sink);
  return writer;
}

CComPtr<IWMWriterAdvanced> AdvancedOf(IWMWriter* writer) {
  CComPtr<IWMWriterAdvanced> advanced;
  writer->QueryInterface(IID_IWMWriterAdvanced, reinterpret_cast<void**>(advanced.Receive()));
  return advanced;
}

namespace {
CComPtr<INSSBuffer> BufferOf(const Sample& s) {
  CComPtr<INSSBuffer> unit;
  CComPtr<IWMWriterNetworkSink> allocator;
  // Any sink allocates plain buffers; the network sink is the one at hand.
  WMCreateWriterNetworkSink(allocator.Receive());
  allocator->AllocateDataUnit(static_cast<DWORD>(s.bytes.size()), unit.Receive());
  BYTE* data = nullptr;
  unit->GetBuffer(&data);
  std::copy(s.bytes.begin(), s.bytes.end(), data);
  return unit;
}
}  // namespace

// Writes the samples in [from, to), with `to` cut to the vector's size, and stops at the first
// failure. Times are in 100 ns units and shifted by `base`: with a base of 50000000 a sample at
// 70000000 is written at 20000000, or 2 s. The subtraction is unsigned, so `base` must not be
// later than any sample written.
HRESULT WriteSamples(IWMWriterAdvanced* writer, const std::vector<Sample>& samples, size_t from, size_t to,
                     QWORD base) {
  for (size_t i = from; i < to && i < samples.size(); ++i) {
    const Sample& s = samples[i];
    CComPtr<INSSBuffer> unit = BufferOf(s);
    const HRESULT hr = writer->WriteStreamSample(s.stream, s.time - base, 0, 0, s.flags, unit.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

LoopbackClient::LoopbackClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd_);
    // Keeps the destructor from closing the descriptor again, and makes Send and ReadAtLeast do
    // nothing.
    fd_ = -1;
  }
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::Send(const std::string& text) {
  // A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an
  // error instead of a SIGPIPE that would end the test process.
  return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// `count` is the total since the connection was made, not the share of this call: with 300 bytes
// held, a count of 500 waits for 200 more. The result can be above `count`, or below it on timeout
// or close.
size_t LoopbackClient::ReadAtLeast(size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char chunk[16384];
  while (fd_ >= 0 && !closed_ && received_.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // Timeouts and interrupted waits go back to the loop head, where the one deadline for the
    // whole call decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    received_.append(chunk, static_cast<size_t>(n));
  }
  return received_.size();
}

bool LoopbackClient::ReadToClose(int timeoutMs) {
  // The largest size_t is a count that is not reached, so only a close, a receive error or the
  // timeout ends the reading.
  ReadAtLeast(static_cast<size_t>(-1), timeoutMs);
  return closed_;
}

}  // namespace wmftest
