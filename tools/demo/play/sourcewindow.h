// The source peer's live window: the demo's ASF clip (demomedia.h) cut the
// way a channel carries it, its header payload as media header 1 and each
// data packet as one package from `firstId` on. The first packages are in
// the window at once; a feeder thread adds the next one every package span
// (the clip's length over its packet count), as a live channel grows, the
// clip's packets over again once they have all been sent, until it is
// stopped.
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
  size_t TotalCount() const { return m_packages.size(); }
  size_t HeaderBytes() const { return m_header; }
  size_t PackageBytes() const { return m_packetSize; }
  uint32_t AddedCount();
  // The time stamps' step and the feed's pace of consecutive packages.
  uint32_t PackageSpanMs() const { return m_spanMs; }

 private:
  bool Add(uint32_t index);
  void Feed();

  SourceWindowSpec m_spec;
  CQKPtr<ITessory> m_tessory;
  CQKPtr<ISampleManager> m_window;
  std::vector<std::vector<uint8_t>> m_packages;
  size_t m_header = 0;
  size_t m_packetSize = 0;
  uint32_t m_spanMs = 40;

  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  uint32_t m_added = 0;
  std::thread m_feeder;
};
