// CStationWrapper: the control's handle on one station: its information
// record, the kernel IStation, and the lookups of channels named by id that
// it runs for channel wrappers (one query per channel). A pooled object that
// answers only IQKUnknown. UI thread only.
#pragma once

#include <map>

#include "shared/ientityobjects.h"
#include "shared/istationqueries.h"
#include "shared/pooled.h"
#include "zeptractrl/session/infowrapperbase.h"

class CChannelWrapper;

class CStationWrapper : public IQKUnknown, public CInfoWrapperBase {
 public:
  static CQKPtr<CStationWrapper> Create();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Starts looking `channel` up by its id on the kernel station (replacing a
  // lookup already running for it); false without a station entity or when
  // the query cannot start.
  bool LookUpChannel(CChannelWrapper* channel);
  void CancelLookup(CChannelWrapper* channel);
  bool IsLookingUp(CChannelWrapper* channel) const { return m_lookups.count(channel) != 0; }
  size_t LookupCount() const { return m_lookups.size(); }

  // Polls every running lookup: an answered one hands the channel its
  // record (when the first entry carries the channel's id), a failed one
  // reports the failure.
  void Poll();

  // The station's record arrived: under a placeholder id the wrapper moves
  // to the real id, then takes the record.
  void AdoptInformation(IStationInformation* info);

  // The kernel station (a reference added), or null.
  CQKPtr<IStation> GetStationEntity();

  // Stops every lookup (the session closing).
  void CancelAllLookups() { ReleaseQueries(); }

 protected:
  CStationWrapper() = default;
  ~CStationWrapper() override;

  CQKPtr<IInformationBase> CreateInformation() override;
  void CreateEntity() override;
  void ReleaseQueries() override;

 private:
  struct Lookup {
    CQKPtr<CChannelWrapper> channel;
    CQKPtr<IGetSpecialChannels> query;
  };
  void LookupDone(CChannelWrapper* channel, IGetSpecialChannels* query, bool success);

  std::map<CChannelWrapper*, Lookup> m_lookups;
};
