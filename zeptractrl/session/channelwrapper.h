// CChannelWrapper: the control's handle on one channel. Besides the
// information record and the kernel IChannel (CInfoWrapperBase) it runs the
// channel's three queries (information, program list, client count), keeps
// their results, carries the play mark (play as soon as the record arrives)
// and reports to the session's channel sink. A pooled object that answers
// only IQKUnknown; the session's maps, its current channel and a station's
// lookup hold references. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/iasyncproc.h"
#include "shared/ientityobjects.h"
#include "shared/pooled.h"
#include "zeptractrl/session/ichanneleventsink.h"
#include "zeptractrl/session/infowrapperbase.h"
#include "zeptractrl/session/programlist.h"

class CStationWrapper;

class CChannelWrapper : public IQKUnknown, public CInfoWrapperBase {
 public:
  // A new wrapper with no record and no id (pool exhaustion throws
  // CBadAllocation "bad allocation").
  static CQKPtr<CChannelWrapper> Create();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Each (re)starts its query on the kernel channel; false when there is no
  // channel or the query cannot start. Without a channel the information
  // query asks the station to look the channel up by id instead.
  bool StartInfoQuery();
  bool StartPlaybillQuery();
  bool StartNowStatusQuery();
  void StartAllQueries();
  bool HasInfoQuery() const { return static_cast<bool>(m_infoQuery); }
  bool HasPlaybillQuery() const { return static_cast<bool>(m_playbillQuery); }
  bool HasNowStatusQuery() const { return static_cast<bool>(m_nowStatusQuery); }

  // Polls the information, program-list and client-count queries in turn.
  void Poll();

  // The kernel delivered this channel's record: a wrapper under a
  // placeholder id moves to the real id (merging into a wrapper that already
  // has it), then takes the record.
  void AdoptInformation(IChannelInformation* info);
  // 0: the record arrived (a marked channel starts playing); -1: it did not
  // (a second chance through the station). The sink hears of both.
  void OnInfoResult(int32_t result);
  // As OnInfoResult, without the second chance.
  void OnLookupResult(int32_t result);

  // The entry playing now (index, -1 when none) and optionally a copy.
  int32_t GetCurrentProgram(ProgramEntry* entry = nullptr) const;
  const std::vector<ProgramEntry>& GetPrograms() const { return m_programs; }
  // The client count; read from the running client-count query while 0.
  uint32_t GetClientCount();

  void MarkForPlay() { m_playMark = true; }
  void ClearPlayMark() { m_playMark = false; }
  bool IsMarkedForPlay() const { return m_playMark; }
  bool IsInformationReady() const { return m_infoReady; }

  // Credentials to hand the kernel channel before playing it.
  void SetPermissionName(std::optional<std::wstring> name) { m_permissionName = std::move(name); }
  const std::optional<std::wstring>& GetPermissionName() const { return m_permissionName; }

  // The station through which the channel was named (held; may be null).
  void SetStation(CStationWrapper* station);
  CStationWrapper* GetStation() const;

  void SetSink(IChannelEventSink* sink) { m_sink = sink; }
  IChannelEventSink* GetSink() const { return m_sink; }

  // The kernel channel (a reference added), or null.
  CQKPtr<IChannel> GetChannel();

 protected:
  CChannelWrapper();
  ~CChannelWrapper() override;

  CQKPtr<IInformationBase> CreateInformation() override;
  void CreateEntity() override;
  void ReleaseQueries() override;

 private:
  void PollInfoQuery();
  void PollPlaybillQuery();
  void PollNowStatusQuery();
  void OnPlaybillResult(IGetPlaybill* query, int32_t result);
  void ReportInfo(int32_t result, bool secondChance);

  CQKPtr<CStationWrapper> m_station;
  CQKPtr<IGetChannelInfo> m_infoQuery;
  CQKPtr<IGetPlaybill> m_playbillQuery;
  CQKPtr<IGetChannelNowStatus> m_nowStatusQuery;
  std::vector<ProgramEntry> m_programs;
  uint32_t m_clientCount = 0;
  bool m_playMark = false;
  bool m_infoReady = false;
  std::optional<std::wstring> m_permissionName;
  IChannelEventSink* m_sink = nullptr;
};
