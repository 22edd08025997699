// The media library's ASF muxer writing into memory. Its output is cut into
// the ASF header (Header Object and the Data Object's header) and the data
// packets, each of the packet size, as a writer hands them to its sinks.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/types.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace wmf {

class CWMProfile;

class CAsfMuxer {
 public:
  using Bytes = std::vector<uint8_t>;

  CAsfMuxer() = default;
  ~CAsfMuxer();
  CAsfMuxer(const CAsfMuxer&) = delete;
  CAsfMuxer& operator=(const CAsfMuxer&) = delete;

  // Sets the muxer up for the profile's streams (in its order) and writes
  // the header into *header. A failure result leaves nothing open.
  HRESULT Begin(const CWMProfile& profile, Bytes* header);
  bool IsOpen() const { return format_ != nullptr; }
  // Writes one compressed sample of the profile's stream `index` at `timeMs`;
  // the data packets completed by it are appended to *packets. A time a
  // little behind its stream's last one is refused (that sample is lost); a
  // time further back than kRestartBackMs is the stream starting over (a live
  // source restarted its clock): the times from there on are moved to go on
  // after the latest time written, so the stream keeps going.
  static constexpr int64_t kRestartBackMs = 1500;
  HRESULT Write(size_t index, int64_t timeMs, int64_t durationMs, bool cleanPoint, const uint8_t* data,
                size_t size, std::vector<Bytes>* packets);
  // Flushes the last packet into *packets and closes. What the muxer writes
  // after the data packets (an index) is not a data packet and is dropped.
  HRESULT End(std::vector<Bytes>* packets);
  uint32_t PacketSize() const { return packetSize_; }

 private:
  static int WriteOut(void* opaque, uint8_t* buffer, int size);
  // Moves the complete packets of out_ into *packets.
  void TakePackets(std::vector<Bytes>* packets, bool final);
  void Free();

  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVPacket* packet_ = nullptr;
  Bytes out_;
  bool outFailed_ = false;
  uint32_t packetSize_ = 0;
  // Per stream: the last time written (ms, after the shift), -1 before any.
  std::vector<int64_t> last_;
  int64_t latest_ = -1;
  // Added to every time given: the sum of the restarts so far.
  int64_t shift_ = 0;
};

}  // namespace wmf
