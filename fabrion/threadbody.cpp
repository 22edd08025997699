/*
 * Walks a table of pieces on each tick under one recursive mutex, so a piece may add, remove or
 * clear pieces from inside its own call. Removal only sets a flag, and the sweep after the visits
 * erases what is flagged. The runner that supplies the ticks has its own lock, and SetPeriod works
 * by attaching that runner again.
 */
#include "fabrion/threadbody.h"

#include <utility>
#include <vector>

HRESULT CThreadBody::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IThreadBody, ITickSink>(this, iid, out);
}

HRESULT CThreadBody::Lock() {
  m_mutex.Lock();
  return S_OK;
}

HRESULT CThreadBody::Unlock() { return m_mutex.Unlock() ? S_OK : E_FAIL; }

HRESULT CThreadBody::AddTimePiece(ITimePiece* piece, int32_t pieceClass) {
  if (piece == nullptr) return E_POINTER;
  CRecursiveMutexHold hold(m_mutex);
  auto it = m_table.find(piece);
  if (it != m_table.end()) {
    it->second.pieceClass = pieceClass;
    // Adding a piece again before the sweep revives its entry.
    it->second.dropped = false;
  } else {
    m_table.emplace(piece, Entry{CQKPtr<ITimePiece>(piece), pieceClass, false});
  }
  return S_OK;
}

HRESULT CThreadBody::RemoveTimePiece(ITimePiece* piece) {
  CRecursiveMutexHold hold(m_mutex);
  auto it = m_table.find(piece);
  if (it != m_table.end()) it->second.dropped = true;
  return S_OK;
}

HRESULT CThreadBody::Clear() {
  std::map<ITimePiece*, Entry> gone;
  {
    CRecursiveMutexHold hold(m_mutex);
    if (m_inTick) {
      // Erasing now would pull the table from under the visit.
      for (auto& [key, entry] : m_table) entry.dropped = true;
      return S_OK;
    }
    gone.swap(m_table);
  }
  return S_OK;  // the pieces are released after the lock is left
}

void CThreadBody::Visit(Entry& entry) {
  // The flag is tested before each call, since the piece can drop itself during the first.
  for (int call = 0; call < 2 && !entry.dropped; ++call) {
    try {
      uint32_t hint = 0;
      if (entry.piece->OnTimePiece(&hint) < 0) entry.dropped = true;
    } catch (...) {
      // counts as one call; the piece stays
    }
  }
}

HRESULT CThreadBody::OnTick() {
  std::vector<CQKPtr<ITimePiece>> released;
  {
    CRecursiveMutexHold hold(m_mutex);
    // The recursive mutex lets the ticking thread in again, so only this flag stops a nested sweep
    // from erasing the entry the outer walk stands on.
    if (m_inTick) return S_FALSE;  // a piece's own call to OnTick is not a tick
    m_inTick = true;
    try {
      const bool slowDue = m_tick % 3 == 0;
      // Pieces may insert during this walk: map iterators stay valid, and a new entry is met in
      // this tick only if its address sorts after the current one.
      for (auto it = m_table.begin(); it != m_table.end(); ++it) {
        Entry& entry = it->second;
        if (entry.dropped) continue;
        CQKPtr<ITimePiece> keep = entry.piece;  // a reference for the visit
        if (entry.pieceClass == 1 || entry.pieceClass == 2 || slowDue) Visit(entry);
      }
      for (auto it = m_table.begin(); it != m_table.end();) {
        if (it->second.dropped) {
          released.push_back(std::move(it->second.piece));
          it = m_table.erase(it);
        } else {
          ++it;
        }
      }
      ++m_tick;
    } catch (...) {
      // the tick count is not advanced
    }
    m_inTick = false;
  }
  return S_OK;  // dropped pieces are released after the lock is left
}

HRESULT CThreadBody::AttachRunner(IConnecter* runner, uint32_t ms) {
  CQKPtr<IConnecter> old;
  {
    std::lock_guard<std::mutex> hold(m_runnerLock);
    old = std::move(m_runner);
  }
  HRESULT hr = S_OK;
  if (old) hr = old->SetTickSink(nullptr, 0xFFFFFFFFu);
  // m_runner is already empty here, so an error from either call leaves no runner held and a later
  // SetPeriod does nothing.
  if (FAILED(hr) || runner == nullptr) return hr;
  hr = runner->SetTickSink(this, ms);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> hold(m_runnerLock);
  m_runner = CQKPtr<IConnecter>(runner);
  return S_OK;
}

HRESULT CThreadBody::SetPeriod(uint32_t ms) {
  CQKPtr<IConnecter> runner;
  {
    std::lock_guard<std::mutex> hold(m_runnerLock);
    // This reference keeps the runner alive while AttachRunner empties the member and detaches.
    runner = m_runner;
  }
  if (!runner) return S_OK;
  return AttachRunner(runner.Get(), ms);
}

uint32_t CThreadBody::TickCount() {
  CRecursiveMutexHold hold(m_mutex);
  return m_tick;
}

size_t CThreadBody::PieceCount() {
  CRecursiveMutexHold hold(m_mutex);
  return m_table.size();
}
