// Turning the bodies of query answers into information objects. The
// getters validate an answer's header first and then call these; they only
// read the records, which the message reader has already bounded.
#pragma once

#include "shared/iinformation.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"
#include "stravon/query/querymessages.h"

// A new string dictionary with the pairs set in order (a later pair with an
// equal key replaces the earlier value); empty, never null, for no pairs.
HRESULT PairsToDictionary(const CMsgFieldRecordArray<CKeyValueRecord>& pairs, IStringDictionary** out);

// A clone of `entity` (the channel's own information, whose end point the
// clone keeps) filled from a code-43 answer, with `serverValue` (the first
// body member of the channel handshake answer) as its server value.
HRESULT BuildChannelInformation(const CGetChannelInfoResponse& answer, IChannelInformation* entity,
                                uint32_t serverValue, CQKPtr<IChannelInformation>* out);

// A new object list of IProgramItem, one per program of a code-44 answer.
HRESULT BuildPlaybill(const CGetPlaybillResponse& answer, CQKPtr<IObjectList>* out);

// The five products of a code-101 answer; nothing is handed out on failure.
HRESULT BuildProducts(const CGetUniversalInfoResponse& answer, CQKPtr<IProductInfo> (*out)[5]);
