/*
 * Serves two lists by count and index, copying one element per call after checking the out pointer
 * and the index. No lock is taken, so the filling must be over before other threads read.
 */
#include "tessory/occupiedsamples.h"

HRESULT COccupiedSamples::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IOccupiedSamples>(this, iid, out);
}

HRESULT COccupiedSamples::GetHeaderCount(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<int32_t>(m_headers.size());
  return S_OK;
}

// Indexes are unsigned: a negative one is out of range.
HRESULT COccupiedSamples::GetHeaderId(int32_t index, uint32_t* out) {
  if (out == nullptr || static_cast<uint32_t>(index) >= m_headers.size()) return E_INVALIDARG;
  *out = m_headers[static_cast<uint32_t>(index)];
  return S_OK;
}

HRESULT COccupiedSamples::GetRunCount(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<int32_t>(m_runs.size());
  return S_OK;
}

HRESULT COccupiedSamples::GetRun(int32_t index, IdRange* out) {
  // The cast turns -1 into 4294967295, so one comparison refuses both negative indexes and those
  // past the end.
  if (out == nullptr || static_cast<uint32_t>(index) >= m_runs.size()) return E_INVALIDARG;
  *out = m_runs[static_cast<uint32_t>(index)];
  return S_OK;
}
