// Sample status: an existence written into a status record (the answering
// side) and a received status record turned back into an existence (the
// asking side).
#pragma once

#include "shared/isampleexistence.h"
#include "shared/itessory.h"
#include "stravon/session/samples/samplestatusmessages.h"

// The most bitmap bytes a status answer may decode to: the bitmap of the
// widest window an existence holds. A coded bitmap that would decode to more
// is refused.
constexpr uint32_t kMaxStatusBitmapBytes = ISampleExistence::kMaxWindowCount / 8;

// Fills `record` from `existence`: header ids, window and bitmap, coded when
// that is shorter. S_FALSE, nothing written, without an existence;
// E_POINTER without a record; an existence call's failure is returned.
HRESULT WriteSampleStatus(ISampleExistence* existence, CSampleStatusRecord* record);

// A new existence from a received record. E_POINTER for a missing argument,
// the maker's failure, E_INVALIDARG for a window the existence refuses (too
// wide or past the last id), E_FAIL for a coded bitmap that does not decode
// or would decode beyond kMaxStatusBitmapBytes. On failure *out is null.
HRESULT DecodeStatusResponse(ITessory* tessory, const CSampleStatusRecord& record, ISampleExistence** out);
