// The layout of an ASF stream as a reader meets it: the Header Object, the
// 50-byte head of the Data Object, then data packets that all have the one
// size the File Properties Object gives (its minimum and maximum data packet
// sizes are equal). And the structural check of one such data packet: its
// payload parsing information and payload headers must describe exactly the
// bytes of the packet, so a packet of the right size that holds noise is
// told from media in all but a vanishing share of cases.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace wmf {

// The head of the Header Object: GUID, 64-bit size, object count, two
// reserved bytes.
constexpr size_t kAsfHeaderHeadSize = 30;
constexpr size_t kAsfDataHeadSize = 50;
// A Header Object larger than this is not read as a layout.
constexpr uint64_t kMaxAsfHeaderSize = 4u << 20;
// Data packet sizes the layout accepts.
constexpr uint32_t kMinAsfPacketSize = 32;
constexpr uint32_t kMaxAsfPacketSize = 65536;

// The size of the Header Object whose head `head` is (kAsfHeaderHeadSize
// bytes); 0 when it is not one or is larger than kMaxAsfHeaderSize.
uint64_t AsfHeaderObjectSize(const uint8_t* head);

struct AsfLayout {
  // The one size of every data packet.
  uint32_t packetSize = 0;
  // The stream numbers (1-127) the header declares, in Stream Properties
  // Objects or Extended Stream Properties Objects.
  std::bitset<128> streams;
  // Of those, the ones whose Stream Properties Object names a video stream.
  std::bitset<128> video;
  // And the ones it names an audio stream.
  std::bitset<128> audio;
  // The codec each video or audio stream names, by stream number: the
  // compression fourcc of a video stream's bitmap info header, the format
  // tag of an audio stream's wave format. A stream whose type-specific data
  // is too short to hold it has no bit in codecKnown.
  uint32_t codecs[128] = {};
  std::bitset<128> codecKnown;
};

// Whether the local player can decode every video and audio stream the
// layout declares (the media library knows a decoder for each codec).
// Streams of other types name no codec. Defined in asfcodecs.cpp, which
// needs the media library.
bool AsfLayoutDecodable(const AsfLayout& layout);

// Where a Header Object (its GUID, or the start of it at the very end)
// begins in the `size` bytes at `data`; `size` when nowhere.
size_t FindAsfHeaderObject(const uint8_t* data, size_t size);

// The layout of a stream whose Header Object and Data Object head are the
// `size` bytes at `header`; false when the objects do not parse, the Data
// Object does not follow, the packets do not have one size in range, or no
// stream is declared.
bool ReadAsfLayout(const uint8_t* header, size_t size, AsfLayout* layout);

// Whether the `size` bytes at `packet` are one well-formed data packet of a
// stream with `layout`: its size, payloads of declared streams only, each
// with the replicated data of a media object (its size and time) or
// compressed sub-payloads, fitting their media objects.
bool IsSoundAsfPacket(const uint8_t* packet, size_t size, const AsfLayout& layout);

// Whether a reader that starts with the `size` bytes at `packet` can show a
// whole picture at once: the packet is sound and a payload of a video stream
// begins a key frame (the key-frame bit of its stream number byte set, at
// offset 0 of its media object, or a compressed payload). With no video
// stream in the layout every sound packet is such a start.
bool StartsAsfKeyFrame(const uint8_t* packet, size_t size, const AsfLayout& layout);

// For the first packet a reader gets: rebuilds it without the video
// payloads before the one that begins a key frame (the tail and the whole of
// earlier frames, which would decode against a missing picture as grey
// blocks). The payloads kept are unchanged and in their order; the payload
// count, the packet length and the padding are set so the packet keeps its
// size, and the removed bytes become padding: a sound packet that every
// reader reads alike. Returns how many payloads were removed; 0 (and the
// packet unchanged) when it is not sound, starts no key frame or has no
// video before it.
size_t DropVideoBeforeKeyFrame(uint8_t* packet, size_t size, const AsfLayout& layout);

}  // namespace wmf
