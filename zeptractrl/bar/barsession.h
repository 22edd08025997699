// What the control bar needs of the kernel session and its channel
// wrappers, and what it hears from them. The kernel session of the control
// (CKernelSession with its IPlayStateSink and IChannelEventSink) is reached
// through these; tests give the bar a scripted session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/endpoint.h"
#include "zeptractrl/dialogs/programlistdlg.h"

using BarProgram = CProgramListDlg::Entry;

// One channel the session knows. Pointers stay valid until the session is
// closed.
class IBarChannel {
 public:
  virtual std::wstring GetName() const = 0;
  virtual std::wstring GetId() const = 0;
  virtual ModeEndPoint GetEndPoint() const = 0;
  // Whether the channel has a record at all.
  virtual bool HasInformation() const = 0;
  // An attribute of the record; empty when absent.
  virtual std::wstring GetAttribute(const wchar_t* name) const = 0;
  // The record's links: {title, URL} in order.
  virtual std::vector<std::pair<std::wstring, std::wstring>> GetLinks() const = 0;
  virtual uint32_t GetClientCount() = 0;
  // The entry playing now (-1 when none), with a copy of it.
  virtual int32_t GetCurrentProgram(BarProgram* entry) const = 0;
  virtual std::vector<BarProgram> GetPrograms() const = 0;
  // (Re)starts the information, program-list and client-count queries.
  virtual void StartAllQueries() = 0;

 protected:
  ~IBarChannel() = default;
};

// What the session reports to the bar, on the UI thread.
class IBarSessionEvents {
 public:
  virtual void OnConnecting(IBarChannel* channel) = 0;
  // `url`: the one the player opens (empty when the kernel could not say).
  virtual void OnPlaying(IBarChannel* channel, const std::wstring& url) = 0;
  virtual void OnError(IBarChannel* channel, uint32_t code) = 0;
  virtual void OnStopped(IBarChannel* channel) = 0;
  virtual void OnBuffering(IBarChannel* channel) = 0;
  virtual void OnSuperseded(IBarChannel* channel, int32_t reserved) = 0;
  virtual void OnChannelInfo(IBarChannel* channel, int32_t result) = 0;
  virtual void OnPlaybill(IBarChannel* channel, int32_t result) = 0;
  virtual void OnNowStatus(IBarChannel* channel, int32_t result) = 0;

 protected:
  ~IBarSessionEvents() = default;
};

// Told when the channel of a stopped play has left (its leaving report
// through), on the UI thread.
class IBarLeaveEvents {
 public:
  virtual void OnLeft() = 0;

 protected:
  ~IBarLeaveEvents() = default;
};

// Session states: 0 none, 1 stopped, 2 connecting, 3 buffering, 4 playing,
// 5 cleaning.
class IBarSession {
 public:
  virtual ~IBarSession() = default;
  // Binds the kernel from `folder` and starts the poll; false leaves an
  // empty session.
  virtual bool Open(const wchar_t* folder, IBarSessionEvents* events) = 0;
  virtual bool Close() = 0;
  // A channel for a channel address; null when refused.
  virtual IBarChannel* OpenChannelUrl(const wchar_t* address) = 0;
  virtual bool PlayChannel(IBarChannel* channel) = 0;
  virtual void Stop() = 0;
  // True while the last stopped play still leaves its channel (the leaving
  // report under way); a session without such a watch answers false.
  virtual bool IsLeaving() { return false; }
  // Who hears when a leave IsLeaving answered true for is through (null:
  // nobody); a session without such a watch never calls it.
  virtual void SetLeaveEvents(IBarLeaveEvents*) {}
  virtual int32_t GetState() const = 0;
  virtual int32_t GetProgress() = 0;
  virtual IBarChannel* GetCurrentChannel() = 0;
};

// How bars make their kernel session; without one a bar has no session.
using BarSessionFactory = std::unique_ptr<IBarSession> (*)();
void SetBarSessionFactory(BarSessionFactory factory);
std::unique_ptr<IBarSession> CreateBarSession();
