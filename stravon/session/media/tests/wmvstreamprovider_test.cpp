/*
 * Here the provider is tested as the link between a play channel and a stream reader. It is
 * registered with the channel as a sample sink, so headers and packages fed to the channel land in
 * the stream that the provider hands out, and stop or start empties that stream. Detaching ends
 * the flow: later deliveries are dropped and a blocked reader is let go. The last test runs a real
 * media reader over the stream and compares its samples with those read straight from the file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/wmf/tests/readerhelpers.h"
#include "platform/wmf/tests/teststreams.h"
#include "platform/win32/sync.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/session/media/tests/asffixture.h"
#include "stravon/session/media/tests/fakeplaychannel.h"
#include "stravon/session/media/wmvstreamprovider.h"

namespace mediatest {
namespace {

class WmvStreamProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKernParametersForTest();
    channel_ = MakeFakePlayChannel();
    ASSERT_EQ(S_OK, CreateWmvStreamProvider(channel_.Get(), &provider_));
    ISampleSink* sink = nullptr;
    ASSERT_EQ(S_OK, provider_->QueryInterface(ISampleSink::Iid(), reinterpret_cast<void**>(&sink)));
    ASSERT_EQ(S_OK, channel_->AddSampleSink(sink));
    // Gives back the reference that QueryInterface added; `provider_` still holds its own.
    sink->Release();
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, so the provider may not exist.
    if (provider_) provider_->Detach();
    channel_->ClearSinks();
  }
  CComPtr<IStream> Stream() {
    IStream* s = nullptr;
    EXPECT_EQ(S_OK, provider_->GetStream(&s));
    CComPtr<IStream> held;
    // Attach takes over the reference from GetStream without adding one.
    held.Attach(s);
    return held;
  }
  bool Ready() {
    bool ready = false;
    provider_->IsStreamReady(&ready);
    return ready;
  }

  CQKPtr<CFakePlayChannel> channel_;
  CQKPtr<CWmvStreamProvider> provider_;
};

TEST_F(WmvStreamProviderTest, AnswersItsTwoViews) {
  IWmvStreamProvider* p = nullptr;
  ASSERT_EQ(S_OK, provider_->QueryInterface(IWmvStreamProvider::Iid(), reinterpret_cast<void**>(&p)));
  IQKUnknown* unk = nullptr;
  ASSERT_EQ(S_OK, provider_->QueryInterface(IQKUnknown::Iid(), reinterpret_cast<void**>(&unk)));
  // Identity is the IQKUnknown reached through IWmvStreamProvider, not the one behind the sink
  // view. The sink view must still be obtainable from it.
  EXPECT_EQ(static_cast<IQKUnknown*>(p), unk);
  ISampleSink* sink = nullptr;
  ASSERT_EQ(S_OK, unk->QueryInterface(ISampleSink::Iid(), reinterpret_cast<void**>(&sink)));
  EXPECT_EQ(static_cast<ISampleSink*>(provider_.Get()), sink);
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, provider_->QueryInterface(IPlayChannel::Iid(), &other));
  sink->Release();
  unk->Release();
  p->Release();
  CQKPtr<CWmvStreamProvider> none;
  EXPECT_EQ(E_INVALIDARG, CreateWmvStreamProvider(nullptr, &none));
}

TEST_F(WmvStreamProviderTest, SinkCallsFillAndClearTheStream) {
  AsfParts parts;
  ASSERT_TRUE(MakeAsfParts(&parts));
  channel_->FeedHeader(parts.header);
  // Only the ids need to grow; the contents may repeat, hence the modulo. Sixty packages pass the
  // minimum of 50 held.
  for (uint32_t id = 1; id <= 60; ++id) channel_->FeedPackage(id, parts.packages[(id - 1) % parts.packages.size()]);
  EXPECT_TRUE(Ready());
  // Repeated and older ids are taken as done.
  EXPECT_EQ(S_OK, provider_->OnSample(60, 0, BufferOf(parts.packages[0]).Get()));
  EXPECT_EQ(E_INVALIDARG, provider_->OnSample(61, 0, nullptr));
  channel_->FeedStop();
  bool ready = true;
  EXPECT_EQ(S_FALSE, provider_->IsStreamReady(&ready));
  EXPECT_FALSE(ready);
  // A header the channel cannot back with a sample manager is refused.
  channel_->SetManagerAvailable(false);
  EXPECT_EQ(E_UNEXPECTED, provider_->OnHeader(nullptr, BufferOf(parts.header).Get()));
  // Restored first, so that the next refusal can come only from the changed header byte.
  channel_->SetManagerAvailable(true);
  std::vector<uint8_t> bad = parts.header;
  bad[0] ^= 1;
  EXPECT_EQ(E_UNEXPECTED, provider_->OnHeaderChange(nullptr, BufferOf(bad).Get()));
  EXPECT_EQ(E_UNEXPECTED, provider_->OnSample(1, 0, BufferOf(parts.packages[0]).Get()));
  EXPECT_EQ(S_OK, provider_->OnHeaderChange(nullptr, BufferOf(parts.header).Get()));
  // Id 1 is accepted although 60 was seen earlier, because the new header starts the id order
  // again.
  EXPECT_EQ(S_OK, provider_->OnSample(1, 0, BufferOf(parts.packages[0]).Get()));
  EXPECT_EQ(S_OK, provider_->OnStart(0, 0, 0));
  // S_FALSE, not S_OK with `ready` false, shows that OnStart removed the header along with the
  // package.
  EXPECT_EQ(S_FALSE, provider_->IsStreamReady(&ready));
}

TEST_F(WmvStreamProviderTest, DetachedProviderDropsWhatArrives) {
  AsfParts parts;
  ASSERT_TRUE(MakeAsfParts(&parts));
  provider_->Detach();
  // Dropped deliveries still return S_OK, so the channel sees no error from a detached sink.
  EXPECT_EQ(S_OK, provider_->OnHeader(nullptr, BufferOf(parts.header).Get()));
  EXPECT_EQ(S_OK, provider_->OnSample(1, 0, BufferOf(parts.packages[0]).Get()));
  bool ready = true;
  EXPECT_EQ(S_FALSE, provider_->IsStreamReady(&ready));
}

// The media runtime's reader over the received stream finds the samples the
// file holds, in the same order, with the same bytes.
TEST_F(WmvStreamProviderTest, TheReaderReadsTheReceivedMedia) {
  AsfParts parts;
  ASSERT_TRUE(MakeAsfParts(&parts));
  std::vector<wmftest::Sample> direct;
  {
    CComPtr<IWMSyncReader> reader = wmftest::MakeReader();
    // The file as it is, for comparison.
    wmftest::CMemoryStream* mem = wmftest::CMemoryStream::Create(parts.file);
    ASSERT_EQ(S_OK, reader->OpenStream(mem));
    mem->Release();
    direct = wmftest::ReadAll(reader.Get());
  }
  // Keeps the comparison below from passing on two empty or nearly empty lists.
  ASSERT_GT(direct.size(), 10u);

  channel_->FeedHeader(parts.header);
  for (size_t i = 0; i < parts.packages.size(); ++i) channel_->FeedPackage(static_cast<uint32_t>(100 + i), parts.packages[i]);
  std::vector<wmftest::Sample> received;
  std::atomic<bool> done{false};
  std::thread builder([&] {
    CComPtr<IWMSyncReader> reader = wmftest::MakeReader();
    CComPtr<IStream> stream = Stream();
    if (reader->OpenStream(stream.Get()) == S_OK) received = wmftest::ReadAll(reader.Get());
    // Set even when opening fails, so the polling loop does not run its full length for nothing.
    done = true;
  });
  // The reader waits at the end of what arrived until the provider goes.
  CComPtr<IStream> stream = Stream();
  // Gives access to Position. This is the same stream that the builder thread reads, so its
  // progress can be watched from here.
  auto* rs = static_cast<CReceivedStream*>(stream.Get());
  // Counts on all packages having the size of the first one.
  const uint64_t end = parts.header.size() + parts.packages.size() * parts.packages[0].size();
  for (int i = 0; i < 20000 && rs->Position() < end && !done; ++i) Sleep(1);
  // Has to precede the join, because the reader may be blocked waiting for more data. `received`
  // is not guarded and may be looked at only after the join.
  provider_->Detach();
  builder.join();
  ASSERT_EQ(direct.size(), received.size());
  for (size_t i = 0; i < direct.size(); ++i) {
    EXPECT_EQ(direct[i].stream, received[i].stream) << i;
    EXPECT_EQ(direct[i].time, received[i].time) << i;
    EXPECT_EQ(direct[i].bytes, received[i].bytes) << i;
  }
}

}  // namespace
}  // namespace mediatest
