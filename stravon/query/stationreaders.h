// Turning the bodies of station-query answers into information objects.
// The getters validate an answer's header first and then call these; they
// only read records the message reader has already bounded. Nothing is
// handed out on failure.
#pragma once

#include "shared/iinformation.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"
#include "stravon/query/stationmessages.h"

// A clone of `entity` (the station's own information, whose end point the
// clone keeps) filled from a code-23 answer, with `serverValue` (the first
// body member of the station handshake answer) as its server value.
HRESULT BuildStationInformation(const CGetStationInfoResponse& answer, IStationInformation* entity,
                                uint32_t serverValue, CQKPtr<IStationInformation>* out);

// A new list of IStationInformation, one per entry of a code-102 page.
HRESULT BuildStationList(const CMsgFieldRecordArray<CStationEntryRecord>& entries, CQKPtr<IObjectList>* out);

// A new list of IChannelInformation, one per channel entry. With `full`
// (code 25) each object also takes the entry's channel record, attributes
// and links; without (code 26) it keeps an all-zero record and no
// dictionaries.
HRESULT BuildChannelList(const CMsgFieldRecordArray<CChannelEntryRecord>& entries, bool full,
                         CQKPtr<IObjectList>* out);
