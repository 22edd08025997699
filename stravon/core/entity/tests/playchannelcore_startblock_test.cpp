// The play-channel core's Start hands the stream start block to the new
// sample manager: word 1 (the first package id) is where its window starts,
// word 0 the header id it holds as current.
#include <gtest/gtest.h>

#include <cstring>

#include "shared/itessory.h"
#include "stravon/core/entity/tests/corefixture.h"
#include "stravon/core/net/playchannelcore.h"

using namespace entitytest;

namespace {

class PlayChannelCoreStartBlock : public OnFabrion {
 protected:
  void SetUp() override {
    OnFabrion::SetUp();
    if (HasFatalFailure()) return;
    channel->AddUser();  // as the channel object does
    play = CreatePooled<CPlayChannelCore>();
  }
  void TearDown() override {
    if (play) play->Close();
    play = nullptr;
    if (channel) channel->ReleaseUser();
    OnFabrion::TearDown();
  }

  CQKPtr<CPlayChannelCore> play;
};

TEST_F(PlayChannelCoreStartBlock, FirstPackageAndHeaderGoToRestartInOrder) {
  ASSERT_EQ(S_OK, play->Init(channel.Get()));
  ::ChannelRecord record{};
  const uint32_t words[2] = {16, 512};  // block size, window size
  std::memcpy(record.block, words, sizeof words);
  play->ChannelRecord = record;
  // Word 0 is the current header id, word 1 the first package id; both are
  // whole blocks, so swapped they would give another start id.
  const uint32_t headerId = 48;
  const uint32_t firstPackage = 1600;
  play->StartBlock = StreamStartBlock{headerId, firstPackage, 0xFFFFFFFFu, 0, 50};
  ASSERT_EQ(S_OK, play->Start());

  CQKPtr<ISampleManager> samples;
  ASSERT_EQ(S_OK, play->GetSampleManager(samples.Put()));
  ASSERT_TRUE(samples);
  IdRange range{};
  ASSERT_EQ(S_OK, samples->GetRange(&range));
  EXPECT_EQ(firstPackage, range.first);

  // With no package stored the current header is the one Restart named.
  CQKPtr<ITessory> tessory = GetTessory();
  ASSERT_TRUE(tessory);
  for (uint32_t id : {firstPackage, headerId}) {
    CQKPtr<IMediaHeader> header;
    ASSERT_EQ(S_OK, tessory->CreateMediaHeader(id, nullptr, header.Put()));
    ASSERT_EQ(S_OK, samples->AddHeader(header.Get()));
  }
  CQKPtr<IMediaHeader> current;
  ASSERT_EQ(S_OK, samples->GetCurrentHeader(current.Put()));
  uint32_t currentId = 0;
  ASSERT_EQ(S_OK, current->GetHeaderId(&currentId));
  EXPECT_EQ(headerId, currentId);
}

}  // namespace
