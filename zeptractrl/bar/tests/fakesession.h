// A scripted kernel session and channels for the bar's tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zeptractrl/bar/barsession.h"

// Answers come straight from the public fields, which a test may change between calls.
// StartAllQueries only counts, so no query runs and no field fills in by itself.
class FakeChannel final : public IBarChannel {
 public:
  std::wstring GetName() const override { return name; }
  std::wstring GetId() const override { return id; }
  ModeEndPoint GetEndPoint() const override { return endPoint; }
  bool HasInformation() const override { return hasInformation; }
  std::wstring GetAttribute(const wchar_t* key) const override {
    // Uses find because operator[] would insert the missing key and cannot be called on a const
    // map. A missing key and an empty value look the same to the caller.
    auto it = attributes.find(key);
    return it == attributes.end() ? std::wstring() : it->second;
  }
  std::vector<std::pair<std::wstring, std::wstring>> GetLinks() const override { return links; }
  uint32_t GetClientCount() override { return clientCount; }
  int32_t GetCurrentProgram(BarProgram* entry) const override {
    // A current of -1 means no program: entry is left untouched and -1 is returned. Otherwise
    // current must be below programs.size(), as the index is not checked. A null entry asks for
    // the index alone.
    if (current >= 0 && entry) *entry = programs[static_cast<size_t>(current)];
    return current;
  }
  std::vector<BarProgram> GetPrograms() const override { return programs; }
  void StartAllQueries() override { ++queryStarts; }

  std::wstring name, id;
  ModeEndPoint endPoint = kNullModeEndPoint;
  bool hasInformation = true;
  std::map<std::wstring, std::wstring> attributes;
  std::vector<std::pair<std::wstring, std::wstring>> links;
  uint32_t clientCount = 0;
  std::vector<BarProgram> programs;
  int32_t current = -1;
  int queryStarts = 0;
};

// Calls are counted and answered with preset results. The session owns its channels and hands out
// raw pointers, which are valid only while their map entry lives.
class FakeSession final : public IBarSession {
 public:
  bool Open(const wchar_t* openFolder, IBarSessionEvents* sink) override {
    folder = openFolder ? openFolder : L"";
    // The sink is stored even when openResult is false, and a test can raise events through it.
    events = sink;
    ++opens;
    return openResult;
  }
  bool Close() override {
    ++closes;
    // The flag lives outside the session, so a test can still read it after the session is
    // destroyed.
    if (closed) *closed = true;
    return true;
  }
  IBarChannel* OpenChannelUrl(const wchar_t* address) override {
    auto it = channels.find(address ? address : L"");
    return it == channels.end() ? nullptr : it->second.get();
  }
  bool PlayChannel(IBarChannel* channel) override {
    // The channel becomes current and the play is counted even if playResult is false. The state
    // stays as it was, so a test sets it itself.
    current = channel;
    ++plays;
    return playResult;
  }
  void Stop() override {
    ++stops;
    state = 0;
    current = nullptr;
  }
  int32_t GetState() const override { return state; }
  int32_t GetProgress() override { return progress; }
  IBarChannel* GetCurrentChannel() override { return current; }

  FakeChannel* AddChannel(const std::wstring& address) {
    // Adding the same address twice destroys the first channel, and pointers to it, including
    // current, then dangle.
    auto& c = channels[address];
    c = std::make_unique<FakeChannel>();
    return c.get();
  }

  bool openResult = true;
  bool playResult = true;
  std::wstring folder;
  IBarSessionEvents* events = nullptr;
  std::map<std::wstring, std::unique_ptr<FakeChannel>> channels;
  IBarChannel* current = nullptr;
  int32_t state = 0;
  int32_t progress = 0;
  int opens = 0, closes = 0, plays = 0, stops = 0;
  bool* closed = nullptr;  // set true when closed (outlives the session)
};
