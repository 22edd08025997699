// Between the stream and the demuxer: the ASF header is passed on whole, then
// the data packets one whole packet at a time, each checked first. A packet
// that is not well formed (noise, a cut or overwritten packet) is dropped
// there, so the demuxer never loses its place: a bad packet costs its own
// samples, never the rest of the stream. The demuxer only ever meets the end
// of the input between two packets, so it can go on once the stream grows.
// A stream whose header gives no fixed packet size is passed on as it is.
// When the stream starts over with a header of its own (the channel's stream
// was restarted), the gate finds it, takes its layout and goes on with the
// packets after it; the demuxer keeps the header it has. Such a header is
// only looked for inside a packet that was dropped, and is taken only when
// it is whole, at most kMaxRestartHeaderSize bytes and reads as a layout;
// otherwise (a forged or damaged one, or the input ends inside it) the gate
// goes back to the packet boundary after the dropped packet and reads on
// in the old layout, so a false header costs no more than that packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/wmf/asflayout.h"

namespace wmf {

class CPacketGate {
 public:
  // Reads up to `size` bytes into `buffer`: the count read (> 0), 0 for
  // "nothing more for now", or a negative result at the end of the input.
  using Source = std::function<int(uint8_t* buffer, int size)>;

  explicit CPacketGate(Source source) : source_(std::move(source)) {}

  // The largest header (Header Object and Data Object head) taken for a
  // restart: a channel carries a header as one string of at most 65535
  // bytes.
  static constexpr uint64_t kMaxRestartHeaderSize = 65535;

  // As Source: bytes for the demuxer, 0 when the stream has nothing more for
  // now, the source's negative result at its end.
  int Read(uint8_t* buffer, int size);

  uint32_t PacketSize() const { return layout_.packetSize; }
  uint64_t DroppedPackets() const { return dropped_; }

 private:
  enum class Stage { kHeaderHead, kHeader, kPackets, kPassThrough };

  // Fills staged_ up to need_; false (with *result) when the source has no
  // more for now or ended.
  bool Fill(int* result);
  // Decides on the staged bytes: hand them on, drop them, or read further.
  void Judge();

  // After a packet that is not sound: where a header starts over in it, the
  // bytes from there are read again as the head of a new header.
  void Realign();
  // The header looked for by Realign was none: the bytes read since the
  // dropped packet's end are read again as packets of the old layout.
  void GiveUpRestart();

  Source source_;
  // Bytes taken from the source and put back, read before the source's.
  std::vector<uint8_t> carry_;
  // Reading a header met between packets: it is taken, not handed on.
  bool restarting_ = false;
  // While restarting_: how many bytes at the head of the header being read
  // came from the dropped packet.
  size_t carried_ = 0;
  Stage stage_ = Stage::kHeaderHead;
  std::vector<uint8_t> staged_;
  size_t need_ = 0;
  size_t have_ = 0;
  // Bytes of staged_ ready for the demuxer, from served_ on.
  size_t ready_ = 0;
  size_t served_ = 0;
  AsfLayout layout_;
  uint64_t dropped_ = 0;
};

}  // namespace wmf
