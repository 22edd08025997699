/*
 * Copies a record by writing it to a byte buffer and reading those bytes back into the target.
 */
#include "stravon/core/session/sessionmessages.h"

#include "shared/buffer.h"
#include "shared/qkptr.h"

bool CopyMessageRecord(const CMsgRecord& from, CMsgRecord* to) {
  if (to == nullptr) return false;
  CQKPtr<IBufferBuilder> bytes;
  if (FAILED(MakeBufferBuilder(bytes.Put())) || !bytes) return false;
  if (!from.WriteTo(bytes.Get())) return false;
  const uint8_t* data = bytes->GetData();
  // The bytes are complete before this reset, which clears values left from earlier use.
  to->ResetAll();
  return to->ReadFrom(data, data + bytes->GetSize());
}
