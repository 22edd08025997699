// COccupiedSamples: the header ids and whole-block package runs one
// occupation took (or the header ids the sample manager misses). The sample
// manager fills it before handing it out; afterwards it only answers reads,
// so several threads may read it at once.
#pragma once

#include <vector>

#include "shared/ioccupiedsamples.h"

class COccupiedSamples : public IOccupiedSamples {
 public:
  QK_CLASS(COccupiedSamples)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetHeaderCount(int32_t* out) override;
  HRESULT GetHeaderId(int32_t index, uint32_t* out) override;
  HRESULT GetRunCount(int32_t* out) override;
  HRESULT GetRun(int32_t index, IdRange* out) override;

  // Filling, for the sample manager only (before the object is handed out).
  void AddHeader(uint32_t headerId) { m_headers.push_back(headerId); }
  void AddRun(const IdRange& run) { m_runs.push_back(run); }
  const std::vector<uint32_t>& Headers() const { return m_headers; }
  const std::vector<IdRange>& Runs() const { return m_runs; }
  void Clear() {
    m_headers.clear();
    m_runs.clear();
  }

 private:
  std::vector<uint32_t> m_headers;  // in the order taken
  std::vector<IdRange> m_runs;      // ascending, one block each
};
