// Record shapes used by the framework's tests and its fuzz target: every
// member type, nested records, record arrays and arrays inside elements.
#pragma once

#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecordarray.h"

namespace msgtest {

struct CEmptyRecord : CMsgRecord {};

struct CPairRecord : CMsgRecord {
  CMsgFieldWString Key{this};
  CMsgFieldWString Value{this};
};

// A nested record holding a list of key/value pairs.
struct CPairListRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldRecordArray<CPairRecord> Pairs{this};
};

// Three uint32 members, the last defaulting to 0xFFFFFFFF (as a response's
// Result does).
struct CTripleRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 A{this};
  CMsgFieldUInt32 B{this};
  CMsgFieldUInt32 C{this, 0xFFFFFFFFu};
};

struct COuterRecord : CMsgRecord {
  CTripleRecord Inner{this};
  CMsgFieldUInt32 After{this, 77};
};

// An element that carries arrays of its own.
struct CEntryRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldEndPoint Server{this};
  CMsgFieldUInt32 Value{this};
  CMsgFieldUInt8 Flag{this};
  CPairListRecord Attributes{this};
  CMsgFieldUInt32Array Numbers{this};
};

struct CAllFieldsRecord : CMsgRecord {
  CMsgFieldUInt8 U8{this};
  CMsgFieldUInt32 U32{this, 0xFFFFFFFFu};
  CMsgFieldUInt64 U64{this};
  CMsgFieldGuid Guid{this};
  CMsgFieldBlock20 Block20{this};
  CMsgFieldBlock57 Block57{this};
  CMsgFieldEndPoint EndPoint{this};
  CMsgFieldString Narrow{this};
  CMsgFieldWString Wide{this};
  CMsgFieldUInt32Array U32s{this};
  CMsgFieldUInt64Array U64s{this};
  CMsgFieldEndPointArray EndPoints{this};
  CTripleRecord Triple{this};
  CPairListRecord Pairs{this};
  CMsgFieldRecordArray<CEntryRecord> Entries{this};
  CMsgFieldUInt8 Last{this};
};

// A record holding an array of its own kind: nesting depth follows the data.
struct CTreeRecord : CMsgRecord {
  CMsgFieldRecordArray<CTreeRecord> Children{this};
};

}  // namespace msgtest
