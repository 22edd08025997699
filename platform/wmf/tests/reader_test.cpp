/*
 * Feeds an in-memory ASF file to the synchronous reader and checks what comes back: the profile,
 * the compressed samples, and the errors for bad input or calls out of order. SetUp loads the
 * generated file into bytes_, and the tests pass copies of it, whole, cut, patched or damaged,
 * through OpenOver or through a stream that grows while it is read. The expected samples come from
 * a packet list probed from the same file or from a second reader over the untouched bytes. A
 * reader must be opened before it gives samples, and it holds a reference to its stream until it
 * is closed or released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/asfbytes.h"
#include "platform/wmf/tests/readerhelpers.h"
#include "platform/wmf/tests/teststreams.h"
#include "platform/wmf/tests/testmedia.h"
#include "testing/waitfor.h"

namespace wmftest {
namespace {

// Stream numbers count from 1, while GetStream and a sample's output count from 0: the video is
// stream 1 at index 0, the audio stream 2 at index 1. Where a read takes a stream number, 0 asks
// for the next sample of either stream.
constexpr WORD kVideo = 1;
constexpr WORD kAudio = 2;
// The first letter is in the lowest byte: 0x57 is 'W', 0x4D 'M', 0x56 'V' and 0x32 '2'.
constexpr uint32_t kWmv2 = 0x32564D57;  // 'WMV2'
constexpr WORD kWmaV2Tag = 0x161;
// Must match the packet size of the generated file, because the growing and damaged streams are
// cut and hit at offsets counted in packets of this size.
constexpr int kPacketSize = 3200;

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = GenerateAsf(dir_.Path());
    ASSERT_FALSE(path_.empty()) << "ffmpeg could not generate the test media";
    bytes_ = ReadFileBytes(path_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use fixed
    // offsets near the start, such as 16 or 100, without checking the size again.
    ASSERT_GT(bytes_.size(), 10000u);
  }
  // Size of the ASF header: the Header Object and the Data Object's header.
  size_t HeaderSize() const {
    // An ASF object starts with a 16-byte GUID followed by its 64-bit size, so the Header Object's
    // size is at byte 16. The 50 bytes added are the Data Object's fields before its first packet:
    // GUID 16, size 8, file ID 16, packet count 8 and reserved 2.
    uint64_t size = 0;
    std::memcpy(&size, bytes_.data() + 16, 8);
    return static_cast<size_t>(size) + 50;
  }
  // Returns the reader even when the open failed, so that a test can see how it behaves
  // afterwards; the result goes out through hr. Attach takes over the reference that Create
  // returned, and it is dropped on return, so from then on the stream lives by the reader's own
  // reference.
  CComPtr<IWMSyncReader> OpenOver(std::vector<uint8_t> bytes, HRESULT* hr = nullptr) {
    CComPtr<IWMSyncReader> reader = MakeReader();
    CComPtr<IStream> stream;
    stream.Attach(CMemoryStream::Create(std::move(bytes)));
    const HRESULT result = reader->OpenStream(stream.Get());
    if (hr != nullptr) *hr = result;
    return reader;
  }

  TempDir dir_;
  std::string path_;
  // Stays as loaded: a test that patches or damages the file does so on a copy.
  std::vector<uint8_t> bytes_;
};

TEST_F(ReaderTest, ProfileGivesBothStreamsWithTheirMediaTypes) {
  HRESULT hr = E_FAIL;
  CComPtr<IWMSyncReader> reader = OpenOver(bytes_, &hr);
  ASSERT_EQ(hr, S_OK);
  CComPtr<IWMProfile> profile = ProfileOf(reader.Get());
  ASSERT_TRUE(profile);
  DWORD count = 0;
  ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
  ASSERT_EQ(count, 2u);

  CComPtr<IWMStreamConfig> video, audio;
  ASSERT_EQ(profile->GetStream(0, video.Receive()), S_OK);
  ASSERT_EQ(profile->GetStreamByNumber(kAudio, audio.Receive()), S_OK);
  WORD number = 0;
  GUID type{};
  video->GetStreamNumber(&number);
  video->GetStreamType(&type);
  EXPECT_EQ(number, kVideo);
  EXPECT_EQ(type, WMMEDIATYPE_Video);
  audio->GetStreamNumber(&number);
  audio->GetStreamType(&type);
  EXPECT_EQ(number, kAudio);
  EXPECT_EQ(type, WMMEDIATYPE_Audio);
  DWORD bitrate = 0;
  EXPECT_EQ(audio->GetBitrate(&bitrate), S_OK);
  EXPECT_EQ(bitrate, 32000u);

  CComPtr<IWMMediaProps> videoProps;
  ASSERT_EQ(video->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(videoProps.Receive())), S_OK);
  // The size is asked for with a null buffer first. A buffer one byte short is then refused and
  // the needed size written back, which is why the short size has its own variable and size still
  // holds the full length for the real call.
  DWORD size = 0;
  ASSERT_EQ(videoProps->GetMediaType(nullptr, &size), S_OK);
  ASSERT_GE(size, sizeof(WM_MEDIA_TYPE) + sizeof(WMVIDEOINFOHEADER));
  std::vector<uint8_t> block(size);
  auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  DWORD small = size - 1;
  EXPECT_EQ(videoProps->GetMediaType(mt, &small), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(small, size);
  ASSERT_EQ(videoProps->GetMediaType(mt, &size), S_OK);
  EXPECT_EQ(mt->majortype, WMMEDIATYPE_Video);
  EXPECT_EQ(mt->subtype, WMMediaSubtype(kWmv2));
  EXPECT_EQ(mt->formattype, WMFORMAT_VideoInfo);
  EXPECT_TRUE(mt->bTemporalCompression);
  // The format block lies in the same buffer, right behind the WM_MEDIA_TYPE, so mt and vih are
  // valid only as long as block keeps its contents.
  ASSERT_EQ(mt->pbFormat, block.data() + sizeof(WM_MEDIA_TYPE));
  const auto* vih = reinterpret_cast<const WMVIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 96);
  EXPECT_EQ(vih->bmiHeader.biHeight, 64);
  EXPECT_EQ(vih->bmiHeader.biCompression, kWmv2);
  // WMVIDEOINFOHEADER already contains a BITMAPINFOHEADER of 40 bytes, and biSize counts those 40
  // plus the codec's extra bytes. The 40 are taken off once: a biSize of 44 would add 4 bytes to
  // the structure.
  EXPECT_EQ(mt->cbFormat, sizeof(WMVIDEOINFOHEADER) + vih->bmiHeader.biSize - sizeof(BITMAPINFOHEADER));

  CComPtr<IWMMediaProps> audioProps;
  ASSERT_EQ(audio->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(audioProps.Receive())), S_OK);
  ASSERT_EQ(audioProps->GetMediaType(nullptr, &size), S_OK);
  // Overwrites the video type and may move the buffer, so vih is not used past this point and mt
  // is set again.
  block.assign(size, 0);
  mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  ASSERT_EQ(audioProps->GetMediaType(mt, &size), S_OK);
  EXPECT_EQ(mt->majortype, WMMEDIATYPE_Audio);
  EXPECT_EQ(mt->formattype, WMFORMAT_WaveFormatEx);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(wave->wFormatTag, kWmaV2Tag);
  EXPECT_EQ(wave->nSamplesPerSec, 22050u);
  EXPECT_EQ(wave->nChannels, 1u);
  EXPECT_EQ(mt->cbFormat, sizeof(WAVEFORMATEX) + wave->cbSize);
  EXPECT_EQ(mt->subtype, WMMediaSubtype(kWmaV2Tag));

  CComPtr<IWMStreamConfig> none;
  // Both arguments are one past the end: indexes run from 0 to 1 and numbers from 1 to 2. A
  // refused call leaves the pointer empty.
  EXPECT_EQ(profile->GetStream(2, none.Receive()), E_INVALIDARG);
  EXPECT_EQ(profile->GetStreamByNumber(3, none.Receive()), E_INVALIDARG);
  EXPECT_FALSE(none);

  // Samples are delivered compressed: asking for that succeeds, asking for decoded ones is not
  // implemented, and the refused call leaves the audio stream set to compressed.
  EXPECT_EQ(reader->SetReadStreamSamples(kVideo, TRUE), S_OK);
  EXPECT_EQ(reader->SetReadStreamSamples(kAudio, FALSE), E_NOTIMPL);
  EXPECT_EQ(reader->SetReadStreamSamples(9, TRUE), E_INVALIDARG);
  BOOL compressed = FALSE;
  EXPECT_EQ(reader->GetReadStreamSamples(kAudio, &compressed), S_OK);
  EXPECT_TRUE(compressed);
}

TEST_F(ReaderTest, SamplesComeInFileOrderWithTheirTimesSizesAndCleanPoints) {
  const std::vector<ProbePacket> expected = ProbePackets(path_);
  ASSERT_GT(expected.size(), 40u);
  HRESULT hr = E_FAIL;
  CComPtr<IWMSyncReader> reader = OpenOver(bytes_, &hr);
  ASSERT_EQ(hr, S_OK);
  HRESULT last = S_OK;
  const std::vector<Sample> samples = ReadAll(reader.Get(), 0, &last);
  EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].stream, expected[i].streamIndex + 1);
    EXPECT_EQ(samples[i].output, static_cast<DWORD>(expected[i].streamIndex));
    // The probe gives milliseconds and the reader 100-nanosecond units, so 40 ms becomes 400000.
    EXPECT_EQ(samples[i].time, static_cast<QWORD>(expected[i].ptsMs) * 10000);
    EXPECT_EQ(samples[i].bytes.size(), static_cast<size_t>(expected[i].size));
    EXPECT_EQ((samples[i].flags & WM_SF_CLEANPOINT) != 0, expected[i].key);
  }
  // The end stays the end.
  Sample more;
  EXPECT_EQ(ReadOne(reader.Get(), 0, &more), NS_E_NO_MORE_SAMPLES);
  EXPECT_EQ(ReadOne(reader.Get(), kAudio, &more), NS_E_NO_MORE_SAMPLES);
}

TEST_F(ReaderTest, AskingForOneStreamKeepsTheOthersForLater) {
  HRESULT hr = E_FAIL;
  CComPtr<IWMSyncReader> all = OpenOver(bytes_, &hr);
  ASSERT_EQ(hr, S_OK);
  std::vector<Sample> every = ReadAll(all.Get());
  std::vector<Sample> audioExpected, videoExpected;
  for (Sample& s : every) (s.stream == kAudio ? audioExpected : videoExpected).push_back(s);
  ASSERT_FALSE(audioExpected.empty());
  ASSERT_FALSE(videoExpected.empty());

  CComPtr<IWMSyncReader> reader = OpenOver(bytes_, &hr);
  ASSERT_EQ(hr, S_OK);
  // Reading the audio to its end passes over all the video lying between, which the reader has to
  // keep. The read for either stream that follows therefore finds only video, in its original
  // order.
  const std::vector<Sample> audio = ReadAll(reader.Get(), kAudio);
  const std::vector<Sample> video = ReadAll(reader.Get(), 0);
  ASSERT_EQ(audio.size(), audioExpected.size());
  ASSERT_EQ(video.size(), videoExpected.size());
  for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].bytes, audioExpected[i].bytes);
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].stream, kVideo);
    EXPECT_EQ(video[i].time, videoExpected[i].time);
    EXPECT_EQ(video[i].bytes, videoExpected[i].bytes);
  }
  Sample s;
  // An unknown stream number is told apart from a stream that has run out, even with everything
  // already read.
  EXPECT_EQ(ReadOne(reader.Get(), 5, &s), E_INVALIDARG);
}

TEST_F(ReaderTest, RefusesWhatIsNotAnAsfStream) {
  // Only 64 bytes are present, but the header claims a size so near the signed 64-bit limit that
  // adding 16 to it would overflow.
  std::vector<uint8_t> hugeHeader(bytes_.begin(), bytes_.begin() + 64);
  const uint64_t huge = 0x7FFFFFFFFFFFFFF0ull;
  std::memcpy(hugeHeader.data() + 16, &huge, 8);
  // Every Stream Properties Object renamed: a header without streams.
  std::vector<uint8_t> noStreams = bytes_;
  // The count of 2 confirms that the objects of both streams were renamed.
  EXPECT_EQ(RenameAsfObjects(noStreams.data(), HeaderSize(), wmf::asf::kStreamPropertiesObject), 2u);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", std::vector<uint8_t>(5000, 'x')},
      {"cut inside the header", std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + 100)},
      {"header size beyond the data", hugeHeader},
      {"header without streams", noStreams},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = S_OK;
    CComPtr<IWMSyncReader> reader = OpenOver(c.bytes, &hr);
    EXPECT_TRUE(FAILED(hr));
    Sample s;
    // After a failed open the reader answers as one that was never opened, and it gives no
    // profile.
    EXPECT_EQ(ReadOne(reader.Get(), 0, &s), NS_E_INVALID_REQUEST);
    EXPECT_FALSE(ProfileOf(reader.Get()));
  }
}

TEST_F(ReaderTest, OpenCloseAndReopenHoldTheStreamOnlyWhileOpen) {
  CComPtr<IWMSyncReader> reader = MakeReader();
  EXPECT_EQ(reader->OpenStream(nullptr), E_INVALIDARG);
  EXPECT_EQ(reader->Close(), NS_E_INVALID_REQUEST);
  // Held as a raw pointer so that its count can be read: 1 means that only the test's own
  // reference is left. The test releases both streams at the end.
  CMemoryStream* first = CMemoryStream::Create(bytes_);
  ASSERT_EQ(reader->OpenStream(first), S_OK);
  EXPECT_GT(first->Refs(), 1u);
  CMemoryStream* second = CMemoryStream::Create(bytes_);
  // An open refused because another stream is in use must not keep a reference to the new one.
  EXPECT_EQ(reader->OpenStream(second), NS_E_INVALID_REQUEST);
  EXPECT_EQ(second->Refs(), 1u);
  Sample s;
  ASSERT_EQ(ReadOne(reader.Get(), 0, &s), S_OK);
  EXPECT_EQ(reader->Close(), S_OK);
  EXPECT_EQ(first->Refs(), 1u);
  EXPECT_EQ(ReadOne(reader.Get(), 0, &s), NS_E_INVALID_REQUEST);
  ASSERT_EQ(reader->OpenStream(second), S_OK);
  EXPECT_EQ(ReadAll(reader.Get()).size(), ProbePackets(path_).size());
  reader.Reset();  // the last release closes
  EXPECT_EQ(second->Refs(), 1u);
  first->Release();
  second->Release();
}

// The kernel's received stream: reads wait until they can be filled, and the
// header describes an endless file.
TEST_F(ReaderTest, WaitingStreamGivesSamplesAsTheirDataArrives) {
  std::vector<uint8_t> patched = bytes_;
  // Endless file: broadcast and seekable bits off, sizes and counts at most.
  const size_t headerObject = HeaderSize() - 50;
  size_t at = 0;
  size_t size = 0;
  // Gives the offset of the File Properties Object; the fields patched below are at fixed
  // distances from it, and its full 104 bytes must be there.
  ASSERT_TRUE(wmf::asf::FindHeaderChild(patched.data(), patched.size(), wmf::asf::kFilePropertiesObject, &at, &size));
  ASSERT_GE(size, 104u);
  const uint64_t endless = 0x7FFFFFFFFFFFFFFEull, packets = 0x7FFFFFFE;
  std::memcpy(patched.data() + at + 40, &endless, 8);   // file size
  std::memcpy(patched.data() + at + 56, &packets, 8);   // data packets
  std::memcpy(patched.data() + at + 64, &endless, 8);   // play duration
  std::memcpy(patched.data() + at + 72, &endless, 8);   // send duration
  patched[at + 88] &= 0xFC;                             // flags
  // The Data Object runs to the end of the file, so its size is the endless file size less the
  // Header Object in front of it.
  const uint64_t dataSize = endless - headerObject;
  std::memcpy(patched.data() + headerObject + 16, &dataSize, 8);
  std::memcpy(patched.data() + headerObject + 40, &packets, 8);

  HRESULT hr = E_FAIL;
  CComPtr<IWMSyncReader> reference = OpenOver(bytes_, &hr);
  ASSERT_EQ(hr, S_OK);
  const std::vector<Sample> expected = ReadAll(reference.Get());

  CGrowingStream* stream = CGrowingStream::Create(true);
  CComPtr<IWMSyncReader> reader = MakeReader();
  // These two are atomic because the test thread reads them while the consumer runs. The results
  // and samples are plain variables, read only after the join.
  std::atomic<bool> opened{false};
  std::atomic<size_t> received{0};
  HRESULT openResult = E_FAIL, last = S_OK;
  std::vector<Sample> samples;
  std::thread consumer([&] {
    openResult = reader->OpenStream(stream);
    opened = true;
    if (FAILED(openResult)) return;
    for (;;) {
      Sample s;
      last = ReadOne(reader.Get(), 0, &s);
      if (FAILED(last)) break;
      samples.push_back(std::move(s));
      ++received;
    }
  });

  // Part of the header: the open waits inside the stream.
  stream->Append(patched.data(), 100);
  ASSERT_TRUE(WaitFor([&] { return stream->Waiting() > 0; }));
  EXPECT_FALSE(opened.load());
  // The rest arrives packet by packet; the reader keeps up and waits again.
  size_t offset = 100;
  size_t receivedHalfway = 0;
  while (offset < patched.size()) {
    // The first piece completes the header, each later one is a packet, and the last is cut to
    // what remains.
    const size_t piece = std::min<size_t>(offset < HeaderSize() ? HeaderSize() - offset : kPacketSize,
                                          patched.size() - offset);
    stream->Append(patched.data() + offset, piece);
    offset += piece;
    // The reader must be waiting again, less than 4096 bytes behind what has arrived: it may lag
    // by one packet of 3200 bytes but not by two.
    ASSERT_TRUE(WaitFor([&] { return stream->Waiting() > 0 && stream->Consumed() + 4096 > offset; }));
    // Taken once past the middle of the file, to show that samples came out before the input was
    // complete.
    if (receivedHalfway == 0 && offset > patched.size() / 2) receivedHalfway = received.load();
  }
  EXPECT_TRUE(opened.load());
  EXPECT_GT(receivedHalfway, 0u);
  EXPECT_LT(receivedHalfway, expected.size());
  // Ends the read that is still waiting; without it the consumer would not leave its loop and the
  // join would hang.
  stream->CloseInput();
  consumer.join();
  EXPECT_EQ(openResult, S_OK);
  EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].stream, expected[i].stream);
    EXPECT_EQ(samples[i].time, expected[i].time);
    EXPECT_EQ(samples[i].bytes, expected[i].bytes);
  }
  reader.Reset();
  stream->Release();
}

// A stream that has no more bytes for now ends the samples; once it has grown
// the reader goes on where it stopped.
TEST_F(ReaderTest, ReadsOnAfterTheStreamHasGrown) {
  HRESULT hr = E_FAIL;
  CComPtr<IWMSyncReader> reference = OpenOver(bytes_, &hr);
  ASSERT_EQ(hr, S_OK);
  const std::vector<Sample> expected = ReadAll(reference.Get());

  // With false, a read at the end of the data comes back short instead of waiting, so one thread
  // is enough here.
  CGrowingStream* stream = CGrowingStream::Create(false);
  const size_t packets = (bytes_.size() - HeaderSize()) / kPacketSize;
  // Cuts at a packet border after half of the packets, rounded down: of 41 packets, 20 go in
  // first.
  const size_t firstPart = HeaderSize() + (packets / 2) * kPacketSize;
  stream->Append(bytes_.data(), firstPart);
  CComPtr<IWMSyncReader> reader = MakeReader();
  ASSERT_EQ(reader->OpenStream(stream), S_OK);
  HRESULT last = S_OK;
  std::vector<Sample> samples = ReadAll(reader.Get(), 0, &last);
  EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
  EXPECT_GT(samples.size(), 0u);
  EXPECT_LT(samples.size(), expected.size());
  stream->Append(bytes_.data() + firstPart, bytes_.size() - firstPart);
  std::vector<Sample> rest = ReadAll(reader.Get(), 0, &last);
  EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
  samples.insert(samples.end(), rest.begin(), rest.end());
  // Both parts together must equal the whole file's samples: none is lost or repeated at the cut,
  // and one with pieces on both sides comes out once and complete.
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].time, expected[i].time);
    EXPECT_EQ(samples[i].bytes, expected[i].bytes);
  }
  reader.Reset();
  stream->Release();
}

TEST_F(ReaderTest, DamagedPacketsEndTheReadingWithoutHarm) {
  const size_t header = HeaderSize();
  const struct {
    const char* name;
    size_t offset;
    uint8_t value;
  } damages[] = {
      {"first packet's flags", header, 0xFF},
      {"first packet's length type", header + 3, 0xFF},
      {"a payload's stream byte", header + 20, 0x7F},
      {"mid-file byte", header + kPacketSize * 3 + 17, 0xA5},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> bytes = bytes_;
    // Flips bits in up to eight bytes of the packet data, stopping at the end of the file. The
    // header stays intact, which is why the open must still succeed.
    for (size_t i = 0; i < 8 && d.offset + i < bytes.size(); ++i) bytes[d.offset + i] ^= d.value;
    HRESULT hr = E_FAIL;
    CComPtr<IWMSyncReader> reader = OpenOver(bytes, &hr);
    ASSERT_EQ(hr, S_OK);
    size_t failures = 0;
    // Reading goes on after a failure, as later packets may still give samples. The two limits end
    // the loop for a reader that keeps failing and for one that never does.
    for (int calls = 0; calls < 5000 && failures < 50; ++calls) {
      Sample s;
      if (FAILED(ReadOne(reader.Get(), 0, &s))) ++failures;
    }
    // Reaching the end of the samples counts as a failure too, so this checks that reading comes
    // to a stop within the 5000 calls, whether or not the damage itself was reported.
    EXPECT_GE(failures, 1u);
  }
}

}  // namespace
}  // namespace wmftest
