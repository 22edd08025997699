// The media type of a stream in its runtime form: a WM_MEDIA_TYPE record
// followed in the same block by its format block (WAVEFORMATEX or
// WMVIDEOINFOHEADER, each followed by the codec data).
#pragma once

#include <vector>

#include "platform/wmf/wmsdk.h"

struct AVCodecParameters;

namespace wmf {

// The major type of the stream (GUID_NULL for neither audio nor video).
GUID MajorTypeOf(const AVCodecParameters& params);

// Builds the block; false when the stream is neither audio nor video or its
// codec data does not fit the format block. The record's pbFormat is left
// null: it is set where the block is copied to.
bool BuildMediaType(const AVCodecParameters& params, std::vector<BYTE>* block);

// GetMediaType over a built block: the size protocol of IWMMediaProps.
HRESULT CopyMediaType(const std::vector<BYTE>& block, WM_MEDIA_TYPE* type, DWORD* size);

}  // namespace wmf
