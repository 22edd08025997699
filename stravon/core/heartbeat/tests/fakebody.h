// A thread body for tests: remembers which pieces are registered and in
// which class; nothing ticks them (the test calls OnTimePiece itself).
#pragma once

#include <vector>

#include "shared/ithreadbody.h"

namespace hbtest {

class CFakeBody : public IThreadBody {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IThreadBody>(this, iid, out);
  }
  HRESULT SetPeriod(uint32_t) override { return S_OK; }
  HRESULT AddTimePiece(ITimePiece* piece, int32_t pieceClass) override {
    if (addResult != S_OK) return addResult;
    pieces.push_back(piece);
    lastClass = pieceClass;
    return S_OK;
  }
  HRESULT RemoveTimePiece(ITimePiece* piece) override {
    for (auto it = pieces.begin(); it != pieces.end(); ++it)
      if (*it == piece) {
        pieces.erase(it);
        ++removes;
        return S_OK;
      }
    return S_FALSE;
  }
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }
  HRESULT Clear() override {
    pieces.clear();
    return S_OK;
  }

  std::vector<ITimePiece*> pieces;  // not held: the test keeps the pieces
  int32_t lastClass = -1;
  int removes = 0;
  HRESULT addResult = S_OK;
};

}  // namespace hbtest
