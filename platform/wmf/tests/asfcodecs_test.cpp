// Which declared codecs the local player can decode, as the media library
// answers: a table of layouts.
#include <gtest/gtest.h>

#include "platform/wmf/asflayout.h"

namespace {

struct CodecCase {
  const char* name;
  bool video;
  bool audio;
  bool known;
  uint32_t codec;
  bool decodable;
};

TEST(AsfCodecs, EveryVideoAndAudioStreamNeedsADecoder) {
  const CodecCase cases[] = {
      {"wmv2 video", true, false, true, 0x32564D57u /* WMV2 */, true},
      {"wmav2 audio", false, true, true, 0x0161, true},
      {"a fourcc nobody decodes", true, false, true, 0x21515A58u /* XZQ! */, false},
      {"a format tag nobody decodes", false, true, true, 0x7A7A, false},
      {"a video stream whose codec could not be read", true, false, false, 0, false},
      {"a stream of another type names no codec", false, false, false, 0, true},
  };
  for (const CodecCase& c : cases) {
    wmf::AsfLayout layout;
    layout.packetSize = 64;
    layout.streams.set(2);
    if (c.video) layout.video.set(2);
    if (c.audio) layout.audio.set(2);
    if (c.known) layout.codecKnown.set(2);
    layout.codecs[2] = c.codec;
    EXPECT_EQ(wmf::AsfLayoutDecodable(layout), c.decodable) << c.name;
    // One undecodable stream beside a good one spoils the layout.
    layout.streams.set(3);
    layout.video.set(3);
    layout.codecKnown.set(3);
    layout.codecs[3] = 0x21515A58u;
    EXPECT_FALSE(wmf::AsfLayoutDecodable(layout)) << c.name;
  }
}

}  // namespace
