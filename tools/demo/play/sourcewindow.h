// The source peer's live window: the demo's ASF clip (demomedia.h) cut the
// way a channel carries it, its header payload as media header 1 and each
// data packet as one package from `firstId` on. The first packages are in
// the window at once; a feeder thread adds the next one every package span
// (the clip's length over its packet count), as a live channel grows, the
// clip's packets over again once they have all been sent, until it is
// stopped. Each loop's packets and packages carry times one clip length
// after the last loop's, so the channel's time line keeps rising as a live
// one does: a player that joins part-way through the clip plays on across
// the point where it starts again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/isamplemanager.h"
#include "shared/itessory.h"
#include "shared/qkptr.h"
#include "tools/demo/play/demomedia.h"

struct SourceWindowSpec {
  DemoMediaSpec media;
  uint32_t firstId = 1000;
  uint32_t windowSize = 512;  // packages; a multiple of the block size
  uint32_t blockSize = 8;
  uint32_t initialCount = 8;    // packages in the window before the feed starts
  // Packages the channel carried before the window was made, as if it had
  // been live that long: the window starts at firstId + pastCount (rounded
  // down to whole blocks), with the times those packages have on the
  // channel's time line.
  uint32_t pastCount = 0;
  // The same as a span of live time: when set, Make counts the packages the
  // clip's pace sends in it into pastCount.
  uint32_t pastMs = 0;
};

class CLiveSource {
 public:
  CLiveSource() = default;
  ~CLiveSource() { Stop(); }
  CLiveSource(const CLiveSource&) = delete;
  CLiveSource& operator=(const CLiveSource&) = delete;

  // Generates the media and fills a new window with its first packages.
  // False, with *error set, when the media cannot be made or cut or the
  // window refuses it.
  bool Make(ITessory* tessory, const SourceWindowSpec& spec, std::string* error);
  // Starts the feed of the remaining packages; Stop ends it (also early).
  void Start();
  void Stop();

  CQKPtr<ISampleManager> Window() const { return m_window; }
  // The clip as an ASF file, as generated.
  const std::vector<uint8_t>& ClipFile() const { return m_clipFile; }
  size_t TotalCount() const { return m_packages.size(); }
  size_t HeaderBytes() const { return m_header; }
  size_t PackageBytes() const { return m_packetSize; }
  uint32_t AddedCount();
  // The time stamps' step and the feed's pace of consecutive packages (on
  // average; the clip's length is spread over its packets exactly).
  uint32_t PackageSpanMs() const { return m_spanMs; }
  // The clip's length, the step of the times from one loop to the next.
  uint32_t ClipMs() const { return m_clipMs; }
  // The start time of the package at `index` (0 for the first package).
  uint32_t StartTimeOf(uint32_t index) const { return static_cast<uint32_t>(TimeOf(index)); }
  // Packets added with their own times because they did not parse (none
  // from the demo's clip).
  uint32_t UnmovedCount();

 private:
  bool Add(uint32_t index);
  void Feed();
  // The package's start on the source's time line, in 64 bits.
  uint64_t TimeOf(uint64_t index) const;

  SourceWindowSpec m_spec;
  CQKPtr<ITessory> m_tessory;
  CQKPtr<ISampleManager> m_window;
  std::vector<std::vector<uint8_t>> m_packages;
  std::vector<uint8_t> m_clipFile;
  size_t m_header = 0;
  size_t m_packetSize = 0;
  uint32_t m_spanMs = 40;
  uint32_t m_clipMs = 0;

  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  uint32_t m_added = 0;
  uint32_t m_unmoved = 0;
  std::thread m_feeder;
};
