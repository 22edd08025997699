// Codes 63 and 64: media headers and packages out of the sample manager.
//
// An answer never grows past the largest message body: each item's wire
// size is counted before it is copied into the answer, and the answer ends
// before the first item that would not fit (the asker uses whatever items an
// answer carries and asks again for the rest).
#include <cstdint>

#include "shared/ibuffer.h"
#include "shared/imessage.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"
#include "stravon/session/answer/answercommon.h"
#include "stravon/session/answer/answerlimits.h"
#include "stravon/session/answer/ipeeranswerowner.h"
#include "stravon/session/answer/peeranswers.h"
#include "stravon/session/samples/samplefetchmessages.h"

namespace {

// The bytes of a header's or package's data object: none for no object; an
// object that is not a buffer, or more bytes than a string field carries,
// fails.
HRESULT DataBytes(IQKUnknown* data, CQKPtr<IBuffer>* buffer, const uint8_t** bytes, uint32_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (data == nullptr) return S_OK;
  // The reference lands in the caller's holder, not in a local one, because the pointer handed out
  // next is the buffer's own memory and needs the buffer to stay alive.
  if (FAILED(data->QueryInterface(IBuffer::Iid(), buffer->PutVoid())) || !*buffer) return E_FAIL;
  *size = (*buffer)->GetSize();
  *bytes = (*buffer)->GetData();
  // A longer object fails instead of being cut: 65535 bytes pass, 65536 do not. A null pointer is
  // accepted only together with size 0.
  if (*size > kMaxItemDataBytes || (*bytes == nullptr && *size != 0)) return E_FAIL;
  return S_OK;
}

// One header's id and data on the way into an answer. The bytes are borrowed from the buffer, so
// the item has to live until the record has been assigned from them.
struct HeaderItem {
  uint32_t id = 0;
  CQKPtr<IBuffer> buffer;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// The id is read from the header itself, not taken from the request. The null test also covers a
// lookup that succeeds without giving an object.
HRESULT ReadHeader(IMediaHeader* header, HeaderItem* item) {
  if (header == nullptr || FAILED(header->GetHeaderId(&item->id))) return E_FAIL;
  CQKPtr<IQKUnknown> data;
  if (FAILED(header->GetData(data.Put()))) return E_FAIL;
  return DataBytes(data.Get(), &item->buffer, &item->bytes, &item->size);
}

// The same borrowing as in HeaderItem, with the header id and the times that go on the wire beside
// the data.
struct PackageItem {
  uint32_t id = 0, headerId = 0, start = 0, end = 0;
  CQKPtr<IBuffer> buffer;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// The reads stop at the first one that fails, so after E_FAIL the item may be partly filled and
// must not be used.
HRESULT ReadPackage(IMediaPackage* package, PackageItem* item) {
  if (package == nullptr || FAILED(package->GetPackageId(&item->id)) ||
      FAILED(package->GetHeaderId(&item->headerId)) || FAILED(package->GetStartTime(&item->start)) ||
      FAILED(package->GetEndTime(&item->end)))
    return E_FAIL;
  CQKPtr<IQKUnknown> data;
  if (FAILED(package->GetData(data.Put()))) return E_FAIL;
  return DataBytes(data.Get(), &item->buffer, &item->bytes, &item->size);
}

}  // namespace

// Ids are looked up one by one with no duplicate check, so asking for 1, 1 makes two lookups and,
// if both succeed, two records. An empty list still sends an answer, with no headers in it.
HRESULT AnswerHeaders(ICommunicationOwner* owner, IComm* comm, IMessage* request) {
  CGetHeadersRequest asked;
  HRESULT hr = ReadPeerRequest(request, kGetHeadersCode, &asked);
  if (FAILED(hr)) return hr;
  hr = CheckPeerSession(owner, asked);
  if (FAILED(hr)) return hr;
  CQKPtr<ISampleManager> samples;
  if (FAILED(owner->GetSampleManager(samples.Put())) || !samples) return E_UNEXPECTED;

  CGetHeadersResponse answer;
  EchoRequestHeader(asked, &answer);
  // Measured after the request header is echoed and before any item is added, so the count starts
  // with everything the answer carries besides its items. A size of 0 is taken as a failure.
  uint64_t used = WrittenSize(answer);
  if (used == 0) return E_FAIL;
  for (uint32_t id : asked.HeaderIds.Value()) {
    CQKPtr<IMediaHeader> header;
    hr = samples->GetHeader(id, header.Put());
    if (FAILED(hr)) return hr;
    HeaderItem item;
    hr = ReadHeader(header.Get(), &item);
    if (FAILED(hr)) return hr;
    const uint64_t size = kHeaderItemOverhead + item.size;
    // Tested before Add, so an item that does not fit leaves no partial record behind. A header
    // with 100 data bytes counts 4 + 4 + 2 + 100 = 110. Ids after the break are never looked up,
    // so one that is not held no longer fails the request.
    if (used + size > kMaxAnswerBody || answer.Headers.Count() >= kMaxAnswerItems) break;
    used += size;
    CHeaderItemRecord& record = answer.Headers.Add();
    record.HeaderId.Set(item.id);
    record.Data.Assign(item.bytes, item.size);
  }
  return SendPeerAnswer(comm, request, answer);
}

HRESULT AnswerPackages(ICommunicationOwner* owner, IComm* comm, IMessage* request) {
  CGetPackagesRequest asked;
  HRESULT hr = ReadPeerRequest(request, kGetPackagesCode, &asked);
  if (FAILED(hr)) return hr;
  hr = CheckPeerSession(owner, asked);
  if (FAILED(hr)) return hr;
  CQKPtr<ISampleManager> samples;
  if (FAILED(owner->GetSampleManager(samples.Put())) || !samples) return E_UNEXPECTED;

  CGetPackagesResponse answer;
  EchoRequestHeader(asked, &answer);
  uint64_t used = WrittenSize(answer);
  if (used == 0) return E_FAIL;
  // Carries the stop out of the inner loop, whose break ends only the current run. Without it a
  // smaller package of a later run could still be added, leaving a gap in what was asked.
  bool full = false;
  for (uint64_t packed : asked.Runs.Value()) {
    if (full) break;
    const IdRange run{MsgRangeFirst(packed), MsgRangeCount(packed)};
    CQKPtr<IObjectList> list;
    hr = samples->GetPackages(&run, list.Put());
    if (FAILED(hr)) return hr;
    if (!list) return E_FAIL;
    int32_t count = 0;
    // The sign is tested before the cast, since -1 would become 4294967295 and could match a run
    // of that length.
    if (FAILED(list->GetCount(&count)) || count < 0 || static_cast<uint32_t>(count) != run.count) return E_FAIL;
    for (int32_t i = 0; i < count; ++i) {
      CQKPtr<IMediaPackage> package;
      if (FAILED(list->GetAt(i, IMediaPackage::Iid(), package.PutVoid())) || !package) return E_FAIL;
      PackageItem item;
      hr = ReadPackage(package.Get(), &item);
      if (FAILED(hr)) return hr;
      // A package with 1000 data bytes counts 4 + 16 + 2 + 1000 = 1022.
      const uint64_t size = kPackageItemOverhead + item.size;
      if (used + size > kMaxAnswerBody || answer.Packages.Count() >= kMaxAnswerItems) {
        full = true;
        break;
      }
      used += size;
      CPackageItemRecord& record = answer.Packages.Add();
      record.PackageId.Set(item.id);
      record.HeaderId.Set(item.headerId);
      record.StartTime.Set(item.start);
      record.EndTime.Set(item.end);
      record.Data.Assign(item.bytes, item.size);
    }
  }
  hr = SendPeerAnswer(comm, request, answer);
  CQKPtr<IPeerAnswerOwner> channel;
  // Only packages that were really sent are counted. An owner without this interface is no error:
  // the result stays that of the send.
  if (SUCCEEDED(hr) && SUCCEEDED(owner->QueryInterface(IPeerAnswerOwner::Iid(), channel.PutVoid())) && channel)
    channel->CountServedPackages(static_cast<uint32_t>(answer.Packages.Count()));
  return hr;
}
