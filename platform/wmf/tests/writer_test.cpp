/*
 * These tests drive the writer from BeginWriting to EndWriting with compressed samples read from a
 * generated ASF file. A recording sink keeps what the writer sends; its header and units are
 * joined and read back, so the output is judged by the samples a reader finds in it. They also
 * cover refused calls, times that step back or start over, and a second round on the same writer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/wmf/asfmuxer.h"
#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/sinkhelpers.h"
#include "platform/wmf/tests/teststreams.h"
#include "platform/wmf/tests/testmedia.h"

namespace wmftest {
namespace {

class WriterTest : public ::testing::Test {
 protected:
  // Runs before each test, so tests share neither media nor sink. The ASSERTs end the set-up at a
  // failure, and the test body is then not run.
  void SetUp() override {
    const std::string path = GenerateAsf(dir_.Path());
    ASSERT_FALSE(path.empty()) << "ffmpeg could not generate the test media";
    ASSERT_TRUE(LoadSource(ReadFileBytes(path), &source_));
    // Create returns the sink with one reference, which Attach takes over without adding another.
    sink_.Attach(CRecordingSink::Create());
  }
  TempDir dir_;
  Source source_;
  CComPtr<CRecordingSink> sink_;
};

TEST_F(WriterTest, CopiesCompressedSamplesUnchangedIntoAnAsfStream) {
  CComPtr<IWMWriter> writer = MakeWriter(source_.profile.Get(), {sink_.Get()});
  ASSERT_TRUE(writer);
  CComPtr<IWMWriterAdvanced> advanced = AdvancedOf(writer.Get());
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  const std::vector<uint8_t> header = sink_->Header();
  // Guards the memcmp below, which reads 16 bytes.
  ASSERT_GT(header.size(), 100u);
  EXPECT_EQ(std::memcmp(header.data(), wmf::asf::kHeaderObject, 16), 0);

  // Taking off the first sample's time makes the written stream start at 0, whatever offset the
  // source has.
  const QWORD base = source_.samples.front().time;
  ASSERT_EQ(WriteSamples(advanced.Get(), source_.samples, 0, source_.samples.size(), base), S_OK);
  ASSERT_EQ(writer->EndWriting(), S_OK);
  EXPECT_EQ(sink_->Ends(), 1);
  const auto units = sink_->Units();
  ASSERT_FALSE(units.empty());
  for (const auto& u : units) EXPECT_EQ(u.size(), 3200u);  // the source's packet size

  Source copy;
  ASSERT_TRUE(LoadSource(sink_->Joined(), &copy));
  ASSERT_EQ(copy.samples.size(), source_.samples.size());
  for (size_t i = 0; i < copy.samples.size(); ++i) {
    SCOPED_TRACE(i);
    const Sample& a = source_.samples[i];
    const Sample& b = copy.samples[i];
    EXPECT_EQ(b.stream, a.stream);
    EXPECT_EQ(b.bytes, a.bytes);
    // ASF stores whole milliseconds, so the part below 10000 units is cut off: 333667 comes back
    // as 330000.
    EXPECT_EQ(b.time, (a.time - base) / 10000 * 10000);
    EXPECT_EQ(b.flags & WM_SF_CLEANPOINT, a.flags & WM_SF_CLEANPOINT);
  }
}

// Walks one writer through its states: no profile, profile set, writing, ended. The order matters,
// since the same call is refused in one state and accepted in the next.
TEST_F(WriterTest, RefusesCallsInTheWrongStateOrWithBadArguments) {
  CComPtr<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, writer.Receive()), S_OK);
  CComPtr<IWMWriterAdvanced> advanced = AdvancedOf(writer.Get());
  ASSERT_TRUE(advanced);
  DWORD count = 0;
  // Without a profile there are no inputs to count and nothing to write a header from.
  EXPECT_EQ(writer->GetInputCount(&count), NS_E_INVALID_REQUEST);
  EXPECT_EQ(writer->BeginWriting(), NS_E_INVALID_REQUEST);
  EXPECT_EQ(writer->EndWriting(), NS_E_INVALID_REQUEST);
  EXPECT_EQ(writer->SetProfile(nullptr), E_INVALIDARG);

  ASSERT_EQ(writer->SetProfile(source_.profile.Get()), S_OK);
  ASSERT_EQ(writer->GetInputCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(writer->SetInputProps(0, nullptr), S_OK);
  // With two inputs the valid numbers are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(writer->SetInputProps(2, nullptr), E_INVALIDARG);
  EXPECT_EQ(advanced->AddSink(nullptr), E_INVALIDARG);
  ASSERT_EQ(advanced->AddSink(sink_.Get()), S_OK);
  // Adding the same sink twice is refused and must not count, as the count of 1 below confirms.
  EXPECT_EQ(advanced->AddSink(sink_.Get()), E_INVALIDARG);
  CComPtr<CRecordingSink> other;
  other.Attach(CRecordingSink::Create());
  EXPECT_EQ(advanced->RemoveSink(other.Get()), E_INVALIDARG);
  EXPECT_EQ(advanced->GetSinkCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  const Sample& first = source_.samples.front();
  // The sample itself is valid here, so the state is the reason for the refusal: writing has not
  // begun.
  EXPECT_EQ(WriteSamples(advanced.Get(), source_.samples, 0, 1), NS_E_INVALID_REQUEST);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  EXPECT_EQ(writer->BeginWriting(), NS_E_INVALID_REQUEST);
  EXPECT_EQ(writer->SetProfile(source_.profile.Get()), NS_E_INVALID_REQUEST);
  EXPECT_EQ(advanced->AddSink(other.Get()), NS_E_INVALID_REQUEST);

  // The network sink is never opened; it only supplies buffers of chosen sizes.
  CComPtr<IWMWriterNetworkSink> allocator;
  ASSERT_EQ(WMCreateWriterNetworkSink(allocator.Receive()), S_OK);
  CComPtr<INSSBuffer> empty, some;
  ASSERT_EQ(allocator->AllocateDataUnit(0, empty.Receive()), S_OK);
  ASSERT_EQ(allocator->AllocateDataUnit(16, some.Receive()), S_OK);
  EXPECT_EQ(allocator->AllocateDataUnit(wmf::kMaxSampleSize + 1, some.Receive()), E_INVALIDARG);
  // The refused call above was given `some` as its output, so the buffer is allocated again before
  // it is used.
  ASSERT_EQ(allocator->AllocateDataUnit(16, some.Receive()), S_OK);
  // A zero-length sample is refused just like a null one.
  EXPECT_EQ(advanced->WriteStreamSample(first.stream, 0, 0, 0, 0, empty.Get()), E_INVALIDARG);
  EXPECT_EQ(advanced->WriteStreamSample(first.stream, 0, 0, 0, 0, nullptr), E_INVALIDARG);
  // No stream of the profile has number 9, so the number cannot be mapped to an input.
  EXPECT_EQ(advanced->WriteStreamSample(9, 0, 0, 0, 0, some.Get()), E_INVALIDARG);
  // Beyond the 32-bit millisecond times of ASF.
  EXPECT_EQ(advanced->WriteStreamSample(first.stream, 0x80000000ull * 10000, 0, 0, 0, some.Get()), E_INVALIDARG);
  EXPECT_EQ(writer->EndWriting(), S_OK);
  // The EndWriting refused at the start did not reach the sink, which leaves one end recorded.
  EXPECT_EQ(sink_->Ends(), 1);
  EXPECT_EQ(advanced->RemoveSink(sink_.Get()), S_OK);
}

TEST_F(WriterTest, ASampleGoingBackInTimeIsRefusedAndWritingGoesOn) {
  CComPtr<IWMWriter> writer = MakeWriter(source_.profile.Get(), {sink_.Get()});
  CComPtr<IWMWriterAdvanced> advanced = AdvancedOf(writer.Get());
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  const auto& samples = source_.samples;
  const size_t half = samples.size() / 2;
  ASSERT_EQ(WriteSamples(advanced.Get(), samples, 0, half), S_OK);
  // The first sample again: its time lies behind its stream's last one.
  EXPECT_TRUE(FAILED(WriteSamples(advanced.Get(), samples, 0, 1)));
  // Goes on exactly where the first half stopped, which shows that the refusal left the muxer open
  // and its times unharmed.
  ASSERT_EQ(WriteSamples(advanced.Get(), samples, half, samples.size()), S_OK);
  ASSERT_EQ(writer->EndWriting(), S_OK);
  Source copy;
  ASSERT_TRUE(LoadSource(sink_->Joined(), &copy));
  // Equal counts mean that the refused sample is absent and the accepted ones are all there.
  EXPECT_EQ(copy.samples.size(), samples.size());
}

// A live source that starts its clock over: the samples after the restart go
// on after the latest time written instead of being refused one by one for
// good.
TEST_F(WriterTest, AStreamWhoseTimesStartOverGoesOn) {
  CComPtr<IWMWriter> writer = MakeWriter(source_.profile.Get(), {sink_.Get()});
  CComPtr<IWMWriterAdvanced> advanced = AdvancedOf(writer.Get());
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  const auto& samples = source_.samples;
  const QWORD base = samples.front().time;
  // The file is longer than the bound for a restart.
  ASSERT_GT(samples.back().time - base, 10000u * static_cast<QWORD>(wmf::CAsfMuxer::kRestartBackMs));
  ASSERT_EQ(WriteSamples(advanced.Get(), samples, 0, samples.size(), base), S_OK);
  // The second pass starts again at time 0, further behind the last time written than the restart
  // bound, so it counts as a restart and not as a late sample.
  ASSERT_EQ(WriteSamples(advanced.Get(), samples, 0, samples.size(), base), S_OK);
  ASSERT_EQ(writer->EndWriting(), S_OK);
  Source copy;
  ASSERT_TRUE(LoadSource(sink_->Joined(), &copy));
  ASSERT_EQ(copy.samples.size(), 2 * samples.size());
  // Indexed by stream number, which in ASF fits in 7 bits.
  QWORD last[128] = {};
  bool seen[128] = {};
  for (size_t i = 0; i < copy.samples.size(); ++i) {
    const Sample& b = copy.samples[i];
    ASSERT_LT(b.stream, 128);
    // A stream's first sample has no predecessor. Without this check a first sample at time 0
    // would fail the strict comparison with the initial 0.
    if (seen[b.stream]) {
      EXPECT_GT(b.time, last[b.stream]) << i;
    }
    seen[b.stream] = true;
    last[b.stream] = b.time;
    // The copy holds the source twice over: with 100 source samples, copy sample 130 must equal
    // source sample 30.
    EXPECT_EQ(b.bytes, samples[i % samples.size()].bytes) << i;
  }
}

TEST_F(WriterTest, AWriterCanBeginAgainAfterItsEnd) {
  CComPtr<IWMWriter> writer = MakeWriter(source_.profile.Get(), {sink_.Get()});
  CComPtr<IWMWriterAdvanced> advanced = AdvancedOf(writer.Get());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    // Both rounds write the same times, so the second passes only if the writer has forgotten the
    // last times of the first.
    ASSERT_EQ(WriteSamples(advanced.Get(), source_.samples, 0, 10), S_OK);
    ASSERT_EQ(writer->EndWriting(), S_OK);
    Source copy;
    ASSERT_TRUE(LoadSource(sink_->Joined(), &copy));
    // Ten in the second round too: nothing of the first round may turn up in the second stream.
    EXPECT_EQ(copy.samples.size(), 10u);
  }
  EXPECT_EQ(sink_->Ends(), 2);
}

}  // namespace
}  // namespace wmftest
