/*
 * Builds a sample window from a generated clip and keeps it growing at a live pace. Make cuts the
 * media, sets up the window and adds the first packages; Start then runs Feed on a thread that
 * goes on from the next index. Both add through Add, which derives id, packet and times from one
 * running index. Make has to succeed before Start, since the feeder reads the media and window
 * without the lock, which covers the stop flag and the counters.
 */
#include "tools/demo/play/sourcewindow.h"

#include <chrono>

#include "shared/buffer.h"
#include "tools/demo/play/demomedia.h"
#include "tools/mediagen/asftime.h"

namespace {

bool Fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

CQKPtr<IBuffer> BufferOf(const std::vector<uint8_t>& bytes) {
  IBuffer* b = nullptr;
  MakeBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &b);
  // Adopt takes over the reference MakeBuffer returned; the pointer is null if no buffer was made,
  // which callers check.
  return CQKPtr<IBuffer>::Adopt(b);
}

}  // namespace

bool CLiveSource::Make(ITessory* tessory, const SourceWindowSpec& spec, std::string* error) {
  if (tessory == nullptr) return Fail(error, "no utility factory");
  m_spec = spec;
  m_tessory = CQKPtr<ITessory>(tessory);
  mediagen::AsfParts parts;
  if (!MakeDemoMedia(spec.media, &parts, error)) return false;
  if (parts.packages.size() < spec.blockSize) return Fail(error, "the generated stream is too short");
  m_spanMs = ::PackageSpanMs(spec.media.seconds, parts.packages.size());
  m_clipMs = static_cast<uint32_t>(spec.media.seconds) * 1000;
  if (spec.pastMs != 0 && m_clipMs != 0) {
    // A pastMs that is set replaces pastCount. For a 10 s clip of 250 packets, 4000 ms gives 4000
    // * 250 / 10000 = 100 packages, rounded down below to 96 with blocks of 8.
    const uint64_t past = uint64_t{spec.pastMs} * parts.packages.size() / m_clipMs;
    if (past > 0xFFFFFFFFu) return Fail(error, "the past runs off the ids");
    m_spec.pastCount = static_cast<uint32_t>(past);
  }

  CQKPtr<ISampleManager> samples;
  if (FAILED(tessory->CreateSampleManager(samples.Put())) || !samples)
    return Fail(error, "cannot make a sample manager");
  // Whole blocks, as a window starts.
  m_spec.pastCount = m_spec.pastCount / spec.blockSize * spec.blockSize;
  const uint32_t past = m_spec.pastCount;
  // Summed in 64 bits so that ids past the 32-bit range are caught instead of wrapping.
  if (uint64_t{spec.firstId} + past + spec.windowSize + spec.initialCount > 0xFFFFFFFFu)
    return Fail(error, "the past runs off the ids");
  if (FAILED(samples->SetWindow(spec.windowSize, spec.blockSize)) || FAILED(samples->Restart(spec.firstId + past, 1)))
    return Fail(error, "the sample manager refuses the window");
  CQKPtr<IBuffer> headerData = BufferOf(parts.header);
  CQKPtr<IMediaHeader> header;
  if (!headerData || FAILED(tessory->CreateMediaHeader(1, headerData.Get(), header.Put())) ||
      FAILED(samples->AddHeader(header.Get())))
    return Fail(error, "the sample manager refuses the ASF header");

  // These members are filled before the loop below because Add reads them, and the packet size is
  // read before the packages are moved away.
  m_window = samples;
  m_header = parts.header.size();
  m_packetSize = parts.packages.front().size();
  m_packages = std::move(parts.packages);
  m_clipFile = std::move(parts.file);
  // Indexes count from the channel's beginning: with firstId 1000, past 96 and 8 initial packages,
  // 96 to 103 become ids 1096 to 1103.
  for (uint32_t i = past; i < past + spec.initialCount; ++i) {
    if (!Add(i)) return Fail(error, "the sample manager refuses package " + std::to_string(spec.firstId + i));
  }
  return true;
}

uint64_t CLiveSource::TimeOf(uint64_t index) const {
  const uint64_t count = m_packages.size();
  if (count == 0) return 0;
  // Whole loops plus the place within the clip: with 250 packets in 10000 ms, index 253 gives
  // 10000 + 3 * 10000 / 250 = 10120. Multiplying before dividing keeps rounding from adding up
  // over the packets.
  return index / count * m_clipMs + index % count * m_clipMs / count;
}

// The package of the clip's packet at `index` modulo its count, its times
// moved by the loops played before; both on the 32-bit millisecond clock,
// which wraps after about 49 days.
bool CLiveSource::Add(uint32_t index) {
  const uint32_t id = m_spec.firstId + index;
  const uint32_t start = static_cast<uint32_t>(TimeOf(index));
  // The end is the next package's start, so consecutive packages leave no gap.
  const uint32_t end = static_cast<uint32_t>(TimeOf(uint64_t{index} + 1));
  // A copy, because the shift below edits the packet in place and later loops need the original
  // times.
  std::vector<uint8_t> packet = m_packages[index % m_packages.size()];
  const uint32_t loops = static_cast<uint32_t>(index / m_packages.size());
  const bool moved = loops == 0 || mediagen::ShiftAsfPacketTimes(packet.data(), packet.size(), loops * m_clipMs);
  CQKPtr<IBuffer> data = BufferOf(packet);
  CQKPtr<IMediaPackage> package;
  if (!data || FAILED(m_tessory->CreateMediaPackage(id, 1, start, end, data.Get(), package.Put())) ||
      FAILED(m_window->AddPackage(package.Get())))
    return false;
  std::lock_guard<std::mutex> hold(m_lock);
  // Reached only once the window has taken the package. The count includes the past ones, as the
  // index does.
  m_added = index + 1;
  if (!moved) ++m_unmoved;
  return true;
}

void CLiveSource::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  // A feeder that ended by itself stays joinable, so Stop must come before another Start.
  // Assigning over a joinable thread would terminate the program.
  if (m_feeder.joinable() || !m_window) return;
  m_stop = false;
  m_feeder = std::thread([this] { Feed(); });
}

void CLiveSource::Stop() {
  {
    // Setting the flag under the lock keeps the feeder from missing the wake-up between its test
    // and its wait. The lock is released before the join because the feeder needs it to finish.
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_feeder.joinable()) m_feeder.join();
}

uint32_t CLiveSource::AddedCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_added;
}

uint32_t CLiveSource::UnmovedCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_unmoved;
}

// The live pace: the next package when the one before it has had its span,
// on the packages' own time line counted from the start, so the pace does not
// drift from the media's, until the source stops; the clip's packets repeat
// under new ids and times.
void CLiveSource::Feed() {
  const auto begin = std::chrono::steady_clock::now();
  const uint32_t next = m_spec.pastCount + m_spec.initialCount;
  const uint64_t zero = TimeOf(next);
  for (uint32_t index = next;; ++index) {
    // Each deadline is absolute: at 40 ms a package, the first fed one is due 40 ms after begin
    // and the second at 80, even if the first was late.
    const auto due = begin + std::chrono::milliseconds(TimeOf(uint64_t{index} + 1) - zero);
    {
      std::unique_lock<std::mutex> hold(m_lock);
      // True means stop; a timeout returns false and the package goes out. The lock ends with this
      // block because Add takes it again.
      if (m_wake.wait_until(hold, due, [this] { return m_stop; })) return;
    }
    if (!Add(index)) return;
  }
}
