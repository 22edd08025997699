// Whether the local player can decode what an ASF layout declares: the
// player plays through the same media library, so a codec it has no
// decoder for means a stream that shows nothing.
#include <cstddef>

#include "platform/wmf/asflayout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace wmf {

namespace {

bool DecoderFor(const AVCodecTag* table, uint32_t tag) {
  const AVCodecTag* const tables[] = {table, nullptr};
  const AVCodecID id = av_codec_get_id(tables, tag);
  return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

}  // namespace

bool AsfLayoutDecodable(const AsfLayout& layout) {
  for (size_t n = 1; n < 128; ++n) {
    const bool video = layout.video.test(n);
    if (!video && !layout.audio.test(n)) continue;
    if (!layout.codecKnown.test(n)) return false;
    const AVCodecTag* table = video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags();
    if (!DecoderFor(table, layout.codecs[n])) return false;
  }
  return true;
}

}  // namespace wmf
