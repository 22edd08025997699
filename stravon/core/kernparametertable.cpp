/*
 * Ties the name of each tuning value to its place in a parameter block. The macros turn one line
 * into an entry holding the group, the element name, the text key, the kind and a function that
 * finds the member. ApplyKernParameters walks the array in order through KernParamEntries, while
 * FindKernParamEntry searches the same array by key. A new value needs both a member in the block
 * and a line here whose kind fits the member's type.
 */
#include "stravon/core/kernparametertable.h"

#include "platform/win32/text.h"

// The name is turned into text twice, as a wide element name and as a narrow key joined to the
// prefix. KERN_ADV(WmvStream_Min_Total_PackageCount, Int32) gives the element
// WmvStream_Min_Total_PackageCount and the key adv_params.WmvStream_Min_Total_PackageCount. The
// lambda captures nothing and takes the block as an argument, so an entry serves any block and not
// just the shared one. It returns void*, so the compiler cannot check the kind against the member.
#define KERN_ENTRY(group, prefix, member, name, kind)                                                   \
  KernParamEntry {                                                                                      \
    KernParamGroup::group, L## #name, prefix #name, KernParamKind::kind,                                 \
        [](KernParameterBlock& b) -> void* { return &b.member; }                                        \
  }
// With an empty prefix, the key of a root value is the same as its element name.
#define KERN_ROOT(name, kind) KERN_ENTRY(Root, "", name, name, kind)
// The member path and the name are passed apart because the path needs the `adv_params.` step
// while the element name must not contain it.
#define KERN_ADV(name, kind) KERN_ENTRY(Adv, "adv_params.", adv_params.name, name, kind)
#define KERN_DEBUG(name, kind) KERN_ENTRY(Debug, "debug_params.", debug_params.name, name, kind)
// Written out separately because the three forms differ: for 3 the element is FilterIp3, the key
// is FilterIp[3] and the member is debug_params.FilterIp[3]. The argument must be a plain digit,
// as it is also turned into text. Note that the key has no debug_params prefix.
#define KERN_FILTER_IP(i)                                                                               \
  KernParamEntry {                                                                                      \
    KernParamGroup::Debug, L"FilterIp" #i, "FilterIp[" #i "]", KernParamKind::Address,                    \
        [](KernParameterBlock& b) -> void* { return &b.debug_params.FilterIp[i]; }                      \
  }

namespace {

// The order is part of the behavior. The group element is looked up whenever the group changes
// from one entry to the next, so entries of a group belong together. Applying stops at a missing
// group: without adv_params, the 15 root values above that group are applied and nothing after
// them is, not even the later root values.
const KernParamEntry kEntries[] = {
    KERN_ROOT(ExpiredSpan_MediaHeader, Int32),
    KERN_ROOT(ExpiredSpan_MediaPackage, Int32),
    KERN_ROOT(Enable_SuperSuply_Flag, Flag),
    KERN_ROOT(Enable_CarryPackage_Flag, Flag),
    KERN_ROOT(MoreTask_Min_SeedCount, Int32),
    KERN_ROOT(MoreTask_Min_TaskCount, Int32),
    KERN_ROOT(MoreTask_Max_TaskCount_PerServer, Int32),
    KERN_ROOT(MoreTask_Max_TaskCount_PerPeer, Int32),
    KERN_ROOT(MoreTask_Expect_SegCount_OnServer, Int32),
    KERN_ROOT(MoreTask_Expect_SegCount_OnPeer, Int32),
    KERN_ROOT(MoreTask_SecondComm_Count, Flag),
    KERN_ROOT(MoreTask_UseFirstComm_When_SecondNotReady_Flag, Flag),
    KERN_ROOT(MoreTask_SecondComm_ActiveTimeout, Int32),
    KERN_ROOT(MoreTask_Using_InComm_Flag, Flag),
    KERN_ROOT(MoreTask_Using_OutComm_Flag, Flag),
    KERN_ADV(LocalPlayerServer_Delay_Played, Int32),
    KERN_ADV(LocalPlayerServer_PackageCount_Played, Int32),
    KERN_ADV(PlayChannelAdv_Delay_Playing, Int32),
    KERN_ADV(PlayChannelAdv_Full_PackageCount_Percent, Int32),
    KERN_ADV(PlayChannelAdv_Max_2LvlProgPerc_Buffering_When_CanNot_Played, Int32),
    KERN_ADV(WmvStream_Max_Expired_PackageCount_Percent, Int32),
    KERN_ADV(WmvStream_Max_Normal_PackageCount_Percent, Int32),
    KERN_ADV(WmvStream_Min_More_PackageCount_Percent, Int32),
    KERN_ADV(WmvStream_Min_Total_PackageCount_Percent, Int32),
    KERN_ADV(WmvStream_Min_Expired_PackageCount, Int32),
    KERN_ADV(WmvStream_Min_Normal_PackageCount, Int32),
    KERN_ADV(WmvStream_Min_More_PackageCount, Int32),
    KERN_ADV(WmvStream_Min_Total_PackageCount, Int32),
    KERN_ROOT(Communication_SnabTimeout, Int32),
    KERN_ROOT(BlackIp_Condition, Int32),
    KERN_ROOT(BlackIp_BlackSpan, Int32),
    KERN_ROOT(Timeout_ChannelLiving, Int32),
    KERN_ROOT(ProtocolInterval_Handshake, Int32),
    KERN_ROOT(ProtocolInterval_QueryDirtyIDs, Int32),
    KERN_ROOT(RequestTimeout_NormalTime, Int32),
    KERN_ROOT(RequestTimeout_LongTime, Int32),
    KERN_ROOT(RequestTimeout_WithRelaxComm, Int32),
    KERN_ROOT(PackagePercent_Miss, Int32),
    KERN_ROOT(PackagePercent_ServerMiss, Int32),
    KERN_ROOT(PackagePercent_Absent, Int32),
    KERN_ROOT(PackagePercent_ServerAbsent, Int32),
    KERN_ROOT(ExpectPeerCount_FirstBatch, Int32),
    KERN_ROOT(ExpectPeerCount_FromSeed, Int32),
    KERN_ROOT(ExpectPeerCount_FromServer, Int32),
    KERN_ROOT(MinPeerCapability_Usable, Int32),
    KERN_ROOT(MaxPeerCapability_Usable, Int32),
    KERN_ROOT(ExtraPeerCapability_Usable, Int32),
    KERN_ROOT(TotalPeerCapability, Int32),
    KERN_ROOT(MoreKnownPeerCount, Int32),
    KERN_ROOT(MaxPreparingPeerCount, Int32),
    KERN_ROOT(CommunicationSpan_MaxIdle, Int32),
    KERN_ROOT(CommunicationSpan_MinBusy, Int32),
    KERN_ROOT(RedundancyCommunicationCount, Int32),
    KERN_ROOT(Wait_PreparingClient, Int32),
    KERN_ROOT(DelayCommunicateToPeer_OnNew, Int32),
    KERN_ROOT(DelayCommunicateToPeer_OnError, Int32),
    KERN_ROOT(DelayCommunicateToPeer_OnMiss, Int32),
    KERN_ROOT(DelayCommunicateToPeer_OnHit, Int32),
    KERN_ROOT(DelayCommunicateToPeer_OnEnough, Int32),
    KERN_ROOT(MinDelay_GetSample, Int32),
    KERN_ROOT(Delay_WhenMissSample, Int32),
    KERN_ROOT(MinDelay_ServerGetSample, Int32),
    KERN_ROOT(Delay_WhenServerMissSample, Int32),
    KERN_ROOT(MissSampleTimes, Int32),
    KERN_ROOT(StrongMissSampleTimes, Int32),
    KERN_ROOT(Period_SampleStatus, Int32),
    KERN_ROOT(Period_ServerSampleStatus, Int32),
    KERN_ROOT(ExpectSegCount, Int32),
    KERN_ROOT(ExpectSegCount_LeastSeed, Int32),
    KERN_ROOT(ExpectSegCount_ForMediaServer, Int32),
    KERN_ROOT(SeedLimit_GetSeedFromServer, Int32),
    KERN_ROOT(PackagePercent_GetSeedFromServer, Int32),
    KERN_ROOT(Interval_GetSeed, Int32),
    KERN_ROOT(Delay_ServiceReport_Serving, Int32),
    KERN_ROOT(Delay_ServiceReport_UnServed, Int32),
    KERN_ROOT(EntryServerLimit_PackagePercent_Low, Int32),
    KERN_ROOT(EntryServerLimit_PackagePercent_High, Int32),
    KERN_ROOT(EntryServerLimit_UsingServerPercent_Low, Int32),
    KERN_ROOT(EntryServerLimit_UsingServerPercent_High, Int32),
    KERN_ROOT(EntryServerLimit_TotalServerPercent_Low, Int32),
    KERN_ROOT(EntryServerLimit_TotalServerPercent_High, Int32),
    KERN_DEBUG(CreateCommunication, Flag),
    KERN_DEBUG(AcceptCommunication, Flag),
    KERN_DEBUG(GetSeed_FromServer, Flag),
    KERN_DEBUG(GetSeed_FromSeed, Flag),
    KERN_DEBUG(GetSample_FromServer, Flag),
    KERN_DEBUG(GetSample_FromSeed, Flag),
    KERN_DEBUG(IAmTheSeed, Flag),
    KERN_DEBUG(FilterIpCount, Int32),
    KERN_FILTER_IP(0),
    KERN_FILTER_IP(1),
    KERN_FILTER_IP(2),
    KERN_FILTER_IP(3),
    KERN_FILTER_IP(4),
    KERN_FILTER_IP(5),
    KERN_FILTER_IP(6),
    KERN_FILTER_IP(7),
    KERN_DEBUG(DenyOrOnlyFilterIp, Flag),
    KERN_DEBUG(SessionServerDenyAfterNAT, Flag),
    KERN_DEBUG(MediaServerDenyAfterNAT, Flag),
};

}  // namespace

// The count comes from the array's own size, so a new line is included without further change.
// `count` must not be null. The array is static, so the returned pointer stays good while the
// module is loaded.
const KernParamEntry* KernParamEntries(size_t* count) {
  *count = sizeof(kEntries) / sizeof(kEntries[0]);
  return kEntries;
}

// A plain search from the top that compares the whole key, prefix included:
// debug_params.FilterIpCount is found, but FilterIpCount alone is not. The result points into the
// table and must not be freed.
const KernParamEntry* FindKernParamEntry(std::string_view key) {
  for (const KernParamEntry& e : kEntries)
    if (platform::EqualsFoldAZ(key, e.key)) return &e;
  // An unknown key gives null, so callers must check before using the entry.
  return nullptr;
}
