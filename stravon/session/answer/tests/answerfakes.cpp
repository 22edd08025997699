/*
 * Builds both ends of a peer request without a network: request messages on one side, the owner,
 * connections and sample window that answer them on the other. A test fills a window with
 * MakeFixtureWindow, gives it to a CAnswerOwner, encodes a body with RequestBody, wraps it with
 * MakeRequest and passes it to the answering code with a CSendingComm. The replies are then read
 * back through Sends and BodyOf. The owner and the sending connection guard their state with a
 * lock, while a listed connection has none and is set up before use.
 */
#include "stravon/session/answer/tests/answerfakes.h"

#include <utility>

#include "shared/buffer.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "stravon/session/samples/tests/smallasfheader.h"

namespace answertest {

HRESULT CAnswerOwner::QueryInterface(const QKIID& iid, void** out) {
  bool offers = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    offers = m_offersSession;
  }
  // The flag is copied under the lock and the query runs after it is released. With the flag off,
  // the session interface is refused as by an owner that lacks it.
  if (offers) return QkQueryInterface<ICommunicationOwner, IPeerAnswerOwner>(this, iid, out);
  return QkQueryInterface<ICommunicationOwner>(this, iid, out);
}

// The temporary takes its own reference and Detach passes it to the caller, who must release it.
// With no manager set this gives null and S_OK, which the answering functions turn into
// E_UNEXPECTED.
HRESULT CAnswerOwner::GetSampleManager(ISampleManager** out) {
  std::lock_guard<std::mutex> hold(m_lock);
  *out = CQKPtr<ISampleManager>(m_samples).Detach();
  return S_OK;
}

HRESULT CAnswerOwner::GetCommunicationManager(ICommunicationManager** out) {
  std::lock_guard<std::mutex> hold(m_lock);
  *out = CQKPtr<ICommunicationManager>(m_manager).Detach();
  return S_OK;
}

HRESULT CAnswerOwner::GetServerEntryManager(IServerEntryManager** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CAnswerOwner::GetThreadBody(IThreadBody** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CAnswerOwner::GetCommunicationCenter(ICommunicationCenter** out) {
  *out = nullptr;
  return S_OK;
}

HRESULT CAnswerOwner::GetChannelSession(std::wstring* text, uint32_t* number) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Both outputs are left as they were in this case.
  if (!m_hasChannel) return E_UNEXPECTED;
  *text = m_text;
  *number = m_number;
  return S_OK;
}

void CAnswerOwner::SetSampleManager(ISampleManager* samples) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_samples = CQKPtr<ISampleManager>(samples);
}

void CAnswerOwner::SetCommunicationManager(ICommunicationManager* manager) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_manager = CQKPtr<ICommunicationManager>(manager);
}

void CAnswerOwner::SetSession(const std::wstring& text, uint32_t number) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_text = text;
  m_number = number;
}

void CAnswerOwner::SetHasChannel(bool has) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_hasChannel = has;
}

void CAnswerOwner::SetOffersSession(bool offers) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_offersSession = offers;
}

HRESULT CListedComm::SetContext(IQKUnknown* obj) {
  m_context = CQKPtr<IQKUnknown>(obj);
  return S_OK;
}

HRESULT CListedComm::GetContext(IQKUnknown** out) {
  *out = CQKPtr<IQKUnknown>(m_context).Detach();
  return S_OK;
}

HRESULT CListedComm::GetDirection(int32_t* out) {
  *out = direction;
  return S_OK;
}

HRESULT CListedComm::GetTargetEndPoint(IpEndPoint* out) {
  // A failure set here makes the peer list skip this connection and go on with the next.
  if (FAILED(targetResult)) return targetResult;
  *out = target;
  return S_OK;
}

// The traits travel as the connection's context object, which is where the peer list code gets
// them from; the connection keeps that object alive.
CQKPtr<CListedComm> MakeListedComm(int32_t direction, int32_t type, const PeerTraits& traits, IpEndPoint target) {
  CQKPtr<CListedComm> comm = CreatePooled<CListedComm>();
  comm->direction = direction;
  comm->target = target;
  CQKPtr<CCommunicationTraits> context = CreateCommunicationTraits(type, &traits);
  comm->SetContext(context.Get());
  return comm;
}

// The two values start at 0, so a request that cannot give its code or sequence still gets a
// reply, with zeros.
HRESULT CReplyConnecter::CreateReply(IMessage* request, IMessage** reply) {
  if (request == nullptr || reply == nullptr) return E_POINTER;
  uint16_t code = 0;
  uint32_t sequence = 0;
  request->GetCode(&code);
  request->GetSequence(&sequence);
  CQKPtr<nettest::CFakeMessage> m = nettest::MakeReply(sequence, code, {});
  *reply = m.Detach();
  return S_OK;
}

HRESULT CSendingComm::Send(IMessage* msg) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A refused message is not kept, so Sends shows only what was sent with success.
  if (FAILED(sendResult)) return sendResult;
  m_sends.emplace_back(msg);
  return S_OK;
}

// Returns a copy made under the lock, so a test can walk it while more messages are sent.
std::vector<CQKPtr<IMessage>> CSendingComm::Sends() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_sends;
}

std::string FixturePackageData(uint32_t id) {
  // A sound packet of the fixture headers' layout, the id in its media
  // object's presentation time so that every package differs.
  std::string packet = samplestest::SmallSoundPacket(kFixturePacket);
  // Writes the id lowest byte first into bytes 23 to 26: id 300 (0x12C) gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) packet[23 + i] = static_cast<char>(id >> (8 * i));
  return packet;
}

// Only the low byte of the id goes into the header, so ids 1 and 257 would give the same data.
std::string FixtureHeaderData(uint32_t id) {
  return samplestest::SmallAsfHeader(kFixturePacket, 1, static_cast<uint8_t>(id), 0x32564D57u /* WMV2 */);
}

namespace {

HRESULT MakeData(const std::string& text, IBuffer** out) {
  return MakeBuffer(text.data(), static_cast<uint32_t>(text.size()), out);
}

}  // namespace

// The output is written only at the very end; on an earlier failure it stays untouched and the
// half-filled manager is released.
HRESULT MakeFixtureWindow(ITessory* tessory, ISampleManager** out) {
  CQKPtr<ISampleManager> samples;
  HRESULT hr = tessory->CreateSampleManager(samples.Put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = samples->SetWindow(64, 8))) return hr;
  if (FAILED(hr = samples->Restart(kFixtureFirst, 1))) return hr;
  for (uint32_t id = 1; id <= 2; ++id) {
    CQKPtr<IBuffer> data;
    if (FAILED(hr = MakeData(FixtureHeaderData(id), data.Put()))) return hr;
    CQKPtr<IMediaHeader> header;
    if (FAILED(hr = tessory->CreateMediaHeader(id, data.Get(), header.Put()))) return hr;
    if (FAILED(hr = samples->AddHeader(header.Get()))) return hr;
  }
  for (uint32_t id = kFixtureFirst; id < kFixtureEnd; ++id) {
    // The gap lets a test ask for a run that is not held whole: 96 to 103 contains it, 104 to 111
    // does not. It leaves 31 packages.
    if (id == kFixtureMissing) continue;
    CQKPtr<IBuffer> data;
    if (FAILED(hr = MakeData(FixturePackageData(id), data.Put()))) return hr;
    CQKPtr<IMediaPackage> package;
    // Package 111 belongs to header 1 and runs from 1110 to 1120; package 112 belongs to header 2
    // and starts at 1120, so the times join without a break.
    const uint32_t header = id < 112 ? 1 : 2;
    if (FAILED(hr = tessory->CreateMediaPackage(id, header, 10 * id, 10 * id + 10, data.Get(), package.Put())))
      return hr;
    if (FAILED(hr = samples->AddPackage(package.Get()))) return hr;
  }
  *out = samples.Detach();
  return S_OK;
}

// A failed write shows up as empty bytes, not as an error.
Bytes Written(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  if (FAILED(MakeBufferBuilder(b.Put())) || !record.WriteTo(b.Get())) return {};
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

namespace {

// Only the session varies between callers; the permission name and requester id are fixed.
void FillHeader(CMsgRequestHeader* request, const std::wstring& text, uint32_t number) {
  request->PermissionName.SetText(L"perm");
  GUID id{};
  id.Data1 = 0x01020304u;
  request->RequesterId.Set(id);
  request->SessionText.SetText(text);
  request->SessionNumber.Set(number);
}

}  // namespace

// Header ids matter only for the headers code and runs only for the packages code; elsewhere they
// are ignored. An unknown code gets the common header alone.
Bytes RequestBody(uint16_t code, const std::wstring& text, uint32_t number, const std::vector<uint32_t>& headerIds,
                  const std::vector<uint64_t>& runs) {
  switch (code) {
    case kGetPeersCode: {
      CGetPeersRequest r;
      FillHeader(&r, text, number);
      r.ExpectedPeerCount.Set(5);
      return Written(r);
    }
    case kGetSampleStatusCode: {
      CGetSampleStatusRequest r;
      FillHeader(&r, text, number);
      return Written(r);
    }
    case kGetHeadersCode: {
      CGetHeadersRequest r;
      FillHeader(&r, text, number);
      r.HeaderIds.Value().Assign(headerIds.data(), headerIds.size());
      return Written(r);
    }
    case kGetPackagesCode: {
      CGetPackagesRequest r;
      FillHeader(&r, text, number);
      r.Runs.Value().Assign(runs.data(), runs.size());
      return Written(r);
    }
    default: {
      CMsgRequestHeader r;
      FillHeader(&r, text, number);
      return Written(r);
    }
  }
}

CQKPtr<IMessage> MakeRequest(uint16_t code, const Bytes& body) {
  CQKPtr<nettest::CFakeMessage> m = nettest::MakeFakeMessage();
  m->SetCode(code);
  // A fixed sequence, which CReplyConnecter copies into the reply.
  m->SetSequence(77);
  CQKPtr<IBufferBuilder> b;
  m->GetBufferBuilder(b.Put());
  if (!body.empty()) b->Append(body.data(), static_cast<uint32_t>(body.size()));
  return CQKPtr<IMessage>(std::move(m));
}

// Copies the bytes out, so the result outlives the message; a message without a readable body
// gives an empty result.
Bytes BodyOf(IMessage* msg) {
  CQKPtr<IBufferBuilder> b;
  if (FAILED(msg->GetBufferBuilder(b.Put())) || !b) return {};
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

}  // namespace answertest
