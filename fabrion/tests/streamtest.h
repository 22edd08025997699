// Test doubles for the sample stream and the sink manager: tagged data
// objects, a sink that records every call as a line of text, and a thread
// body that records registrations.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/isamplestream.h"
#include "shared/ithreadbody.h"
#include "shared/pooled.h"
#include "tessory/mediaheader.h"
#include "tessory/mediapackage.h"
#include "tessory/samplemanager.h"

namespace streamtest {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// A data object that names itself, so a sink can tell which header or
// package data it was handed.
struct ITag : IQKUnknown {
  QK_INTERFACE(ITag)
  virtual std::string Name() = 0;

 protected:
  ~ITag() = default;
};

class CTag : public ITag {
 public:
  explicit CTag(std::string name) : m_name(std::move(name)) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<ITag>(this, iid, out); }
  std::string Name() override { return m_name; }

 private:
  std::string m_name;
};

inline CQKPtr<IQKUnknown> Tag(const std::string& name) {
  CQKPtr<ITag> t = CreatePooled<CTag>(name);
  return CQKPtr<IQKUnknown>(t.Get());
}

inline std::string TagName(IQKUnknown* data) {
  if (data == nullptr) return "null";
  CQKPtr<ITag> t;
  if (data->QueryInterface(ITag::Iid(), t.PutVoid()) != S_OK) return "?";
  return t->Name();
}

// Header h's data is tagged "h<id>"; a package's data "p<id>/h<header>".
inline CQKPtr<IMediaHeader> Hdr(uint32_t id) {
  CQKPtr<IMediaHeader> h;
  EXPECT_EQ(CreateMediaHeader(id, Tag("h" + std::to_string(id)).Get(), h.Put()), S_OK);
  return h;
}

inline CQKPtr<IMediaPackage> Pkg(uint32_t id, uint32_t header, uint32_t ts) {
  CQKPtr<IMediaPackage> p;
  const std::string name = "p" + std::to_string(id) + "/h" + std::to_string(header);
  EXPECT_EQ(CreateMediaPackage(id, header, ts, kNone, Tag(name).Get(), p.Put()), S_OK);
  return p;
}

// Records each call as one line: "start 1000 200 0", "header h1",
// "change h2", "sample 1000 40 p1000/h1", "stop 0", "stopat 1004".
class CRecordingSink : public ISampleSink {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleSink>(this, iid, out);
  }
  HRESULT OnStart(uint32_t first, uint32_t limit, uint32_t delay) override {
    return Note("start " + std::to_string(first) + " " + std::to_string(limit) + " " + std::to_string(delay));
  }
  HRESULT OnHeader(const ChannelRecord* record, IQKUnknown* data) override {
    lastRecord = record ? *record : ChannelRecord{};
    return Note("header " + TagName(data));
  }
  HRESULT OnHeaderChange(const ChannelRecord* record, IQKUnknown* data) override {
    lastRecord = record ? *record : ChannelRecord{};
    return Note("change " + TagName(data));
  }
  HRESULT OnSample(uint32_t id, uint32_t ts, IQKUnknown* data) override {
    return Note("sample " + std::to_string(id) + " " + std::to_string(ts) + " " + TagName(data));
  }
  HRESULT OnStop(int32_t code) override { return Note("stop " + std::to_string(code)); }
  HRESULT OnStopAt(uint32_t next) override { return Note("stopat " + std::to_string(next)); }

  // Takes the lines noted so far.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
  ChannelRecord lastRecord{};
  // Run after each call is noted (a sink that calls back).
  std::function<void(const std::string&)> onCall;

 private:
  HRESULT Note(std::string line) {
    lines.push_back(line);
    if (onCall) onCall(line);
    return S_OK;
  }
};

inline CQKPtr<CRecordingSink> NewSink() { return CreatePooled<CRecordingSink>(); }

// A thread body that only records what joins and leaves it.
class CFakeThreadBody : public IThreadBody {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IThreadBody>(this, iid, out);
  }
  HRESULT SetPeriod(uint32_t) override { return S_OK; }
  HRESULT AddTimePiece(ITimePiece* piece, int32_t pieceClass) override {
    added.emplace_back(piece, pieceClass);
    return S_OK;
  }
  HRESULT RemoveTimePiece(ITimePiece* piece) override {
    removed.push_back(piece);
    return S_OK;
  }
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }
  HRESULT Clear() override { return S_OK; }

  std::vector<std::pair<ITimePiece*, int32_t>> added;
  std::vector<ITimePiece*> removed;
};

}  // namespace streamtest
