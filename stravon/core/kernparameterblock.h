// The kernel's tuning values: one module-wide block with a built-in default
// for every value, changed only by loading a parameter file (or by tests).
//
// Integers are milliseconds for spans, delays and time-outs, else counts or
// percentages; -1 switches a timed action off where its reader says so.
// Addresses are IPv4 in host order (the first dotted number in the top byte).
// Readers take a member directly, without a lock: every value is a relaxed
// atomic, so a value changed while the kernel runs is seen whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// One tuning value of type T.
template <class T>
class CKernValue {
 public:
  constexpr CKernValue(T value = T()) : m_value(value) {}
  CKernValue(const CKernValue& other) : m_value(other.Get()) {}
  CKernValue& operator=(const CKernValue& other) {
    Set(other.Get());
    return *this;
  }
  CKernValue& operator=(T value) {
    Set(value);
    return *this;
  }
  operator T() const { return Get(); }
  T Get() const { return m_value.load(std::memory_order_relaxed); }
  void Set(T value) { m_value.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> m_value;
};

using KernInt = CKernValue<int32_t>;
using KernFlag = CKernValue<bool>;
using KernAddress = CKernValue<uint32_t>;

// Places of the FilterIp list.
constexpr size_t kFilterIpPlaces = 8;

// The "adv_params" group: thresholds of the local media delivery.
struct KernAdvParams {
  KernInt LocalPlayerServer_Delay_Played{2000};
  KernInt LocalPlayerServer_PackageCount_Played{10};
  KernInt PlayChannelAdv_Delay_Playing{3000};
  KernInt PlayChannelAdv_Full_PackageCount_Percent{32};
  KernInt PlayChannelAdv_Max_2LvlProgPerc_Buffering_When_CanNot_Played{97};
  KernInt WmvStream_Max_Expired_PackageCount_Percent{10};
  KernInt WmvStream_Max_Normal_PackageCount_Percent{100};
  KernInt WmvStream_Min_More_PackageCount_Percent{0};
  KernInt WmvStream_Min_Total_PackageCount_Percent{0};
  KernInt WmvStream_Min_Expired_PackageCount{200};
  KernInt WmvStream_Min_Normal_PackageCount{1000};
  KernInt WmvStream_Min_More_PackageCount{10};
  KernInt WmvStream_Min_Total_PackageCount{50};
};

// The "debug_params" group: switches for diagnosis and the FilterIp list.
struct KernDebugParams {
  KernFlag CreateCommunication{true};
  KernFlag AcceptCommunication{true};
  KernFlag GetSeed_FromServer{true};
  KernFlag GetSeed_FromSeed{true};
  KernFlag GetSample_FromServer{true};
  KernFlag GetSample_FromSeed{true};
  KernFlag IAmTheSeed{true};
  KernInt FilterIpCount{0};
  KernAddress FilterIp[kFilterIpPlaces]{};  // the first FilterIpCount are in use
  KernFlag DenyOrOnlyFilterIp{true};
  KernFlag SessionServerDenyAfterNAT{false};
  KernFlag MediaServerDenyAfterNAT{false};

  // The number of FilterIp places in use (FilterIpCount limited to 0..8).
  size_t FilterIpInUse() const {
    const int32_t n = FilterIpCount;
    return n <= 0 ? 0 : (static_cast<size_t>(n) > kFilterIpPlaces ? kFilterIpPlaces : static_cast<size_t>(n));
  }
};

// Every tuning value in file order; a default-constructed block holds the
// built-in defaults.
struct KernParameterBlock {
  KernInt ExpiredSpan_MediaHeader{300000};
  KernInt ExpiredSpan_MediaPackage{80000};
  KernFlag Enable_SuperSuply_Flag{true};
  KernFlag Enable_CarryPackage_Flag{true};
  KernInt MoreTask_Min_SeedCount{2};
  KernInt MoreTask_Min_TaskCount{4};
  KernInt MoreTask_Max_TaskCount_PerServer{2};
  KernInt MoreTask_Max_TaskCount_PerPeer{1};
  KernInt MoreTask_Expect_SegCount_OnServer{10};
  KernInt MoreTask_Expect_SegCount_OnPeer{5};
  KernFlag MoreTask_SecondComm_Count{true};
  KernFlag MoreTask_UseFirstComm_When_SecondNotReady_Flag{true};
  KernInt MoreTask_SecondComm_ActiveTimeout{20000};
  KernFlag MoreTask_Using_InComm_Flag{true};
  KernFlag MoreTask_Using_OutComm_Flag{true};

  KernAdvParams adv_params;

  KernInt Communication_SnabTimeout{150000};
  KernInt BlackIp_Condition{12000};
  KernInt BlackIp_BlackSpan{360000};
  KernInt Timeout_ChannelLiving{300000};
  KernInt ProtocolInterval_Handshake{-1};
  KernInt ProtocolInterval_QueryDirtyIDs{90000};
  KernInt RequestTimeout_NormalTime{16000};
  KernInt RequestTimeout_LongTime{28000};
  KernInt RequestTimeout_WithRelaxComm{24000};
  KernInt PackagePercent_Miss{10};
  KernInt PackagePercent_ServerMiss{20};
  KernInt PackagePercent_Absent{30};
  KernInt PackagePercent_ServerAbsent{80};
  KernInt ExpectPeerCount_FirstBatch{32};
  KernInt ExpectPeerCount_FromSeed{32};
  KernInt ExpectPeerCount_FromServer{24};
  KernInt MinPeerCapability_Usable{5};
  KernInt MaxPeerCapability_Usable{10};
  KernInt ExtraPeerCapability_Usable{1};
  KernInt TotalPeerCapability{20};
  KernInt MoreKnownPeerCount{8};
  KernInt MaxPreparingPeerCount{7};
  KernInt CommunicationSpan_MaxIdle{90000};
  KernInt CommunicationSpan_MinBusy{120000};
  KernInt RedundancyCommunicationCount{0};
  KernInt Wait_PreparingClient{-1};
  KernInt DelayCommunicateToPeer_OnNew{0};
  KernInt DelayCommunicateToPeer_OnError{1200};
  KernInt DelayCommunicateToPeer_OnMiss{3200};
  KernInt DelayCommunicateToPeer_OnHit{200};
  KernInt DelayCommunicateToPeer_OnEnough{6000};
  KernInt MinDelay_GetSample{200};
  KernInt Delay_WhenMissSample{2400};
  KernInt MinDelay_ServerGetSample{500};
  KernInt Delay_WhenServerMissSample{3200};
  KernInt MissSampleTimes{2};
  KernInt StrongMissSampleTimes{4};
  KernInt Period_SampleStatus{12000};
  KernInt Period_ServerSampleStatus{15000};
  KernInt ExpectSegCount{5};
  KernInt ExpectSegCount_LeastSeed{16};
  KernInt ExpectSegCount_ForMediaServer{20};
  KernInt SeedLimit_GetSeedFromServer{4};
  KernInt PackagePercent_GetSeedFromServer{24};
  KernInt Interval_GetSeed{12000};
  KernInt Delay_ServiceReport_Serving{6000};
  KernInt Delay_ServiceReport_UnServed{4000};
  KernInt EntryServerLimit_PackagePercent_Low{30};
  KernInt EntryServerLimit_PackagePercent_High{60};
  KernInt EntryServerLimit_UsingServerPercent_Low{70};
  KernInt EntryServerLimit_UsingServerPercent_High{100};
  KernInt EntryServerLimit_TotalServerPercent_Low{70};
  KernInt EntryServerLimit_TotalServerPercent_High{100};

  KernDebugParams debug_params;
};

// The module-wide block, holding the defaults from the time the module is
// loaded.
extern KernParameterBlock g_kernParameters;
