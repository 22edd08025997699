// The packet gate over arbitrary bytes, arriving in pieces of every size
// with dry spells between them (forged headers inside packets among them,
// see the seeds); and each packet-sized piece checked against a fixed
// layout, and rebuilt as a reader's first packet (video, compressed or not,
// before a key frame among the seeds).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/wmf/asflayout.h"
#include "platform/wmf/packetgate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t given = 0;
  size_t turn = 0;
  wmf::CPacketGate gate([&](uint8_t* buffer, int want) {
    ++turn;
    if (given == size) return -1;
    if (turn % 5 == 0) return 0;  // nothing for now
    const size_t piece = std::min({static_cast<size_t>(want), size - given, turn % 7 == 0 ? size_t{1} : size_t{977}});
    std::memcpy(buffer, data + given, piece);
    given += piece;
    return static_cast<int>(piece);
  });
  std::vector<uint8_t> out(4096);
  size_t handed = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    const int got = gate.Read(out.data(), static_cast<int>(out.size()));
    if (got < 0) break;
    // The gate never hands on more than was asked, nor more than came in
    // (a false header's bytes are read again, never doubled).
    if (static_cast<size_t>(got) > out.size()) __builtin_trap();
    handed += static_cast<size_t>(got);
    if (handed > given) __builtin_trap();
  }
  wmf::AsfLayout layout;
  layout.packetSize = 100;
  layout.streams.set(1);
  layout.streams.set(2);
  wmf::AsfLayout video = layout;
  video.video.set(1);
  for (size_t at = 0; at + layout.packetSize <= size; at += layout.packetSize) {
    const bool sound = wmf::IsSoundAsfPacket(data + at, layout.packetSize, layout);
    // A key-frame start is always a sound packet; without video every sound
    // packet is one.
    if (wmf::StartsAsfKeyFrame(data + at, layout.packetSize, layout) != sound) __builtin_trap();
    if (wmf::StartsAsfKeyFrame(data + at, layout.packetSize, video) && !sound) __builtin_trap();
    // Rebuilt without the video before its key frame, a packet is well
    // formed for every reader: sound, of its size, a key frame first, with
    // nothing left to remove; a packet it leaves is not touched.
    std::vector<uint8_t> copy(data + at, data + at + layout.packetSize);
    const bool key = wmf::StartsAsfKeyFrame(copy.data(), copy.size(), video);
    const size_t removed = wmf::DropVideoBeforeKeyFrame(copy.data(), copy.size(), video);
    if (removed == 0) {
      if (std::memcmp(copy.data(), data + at, copy.size()) != 0) __builtin_trap();
      continue;
    }
    if (!key || copy.size() != layout.packetSize) __builtin_trap();
    if (!wmf::IsSoundAsfPacket(copy.data(), copy.size(), video)) __builtin_trap();
    if (!wmf::IsSoundAsfPacket(copy.data(), copy.size(), layout)) __builtin_trap();
    if (!wmf::StartsAsfKeyFrame(copy.data(), copy.size(), video)) __builtin_trap();
    if (wmf::DropVideoBeforeKeyFrame(copy.data(), copy.size(), video) != 0) __builtin_trap();
  }
  return 0;
}
