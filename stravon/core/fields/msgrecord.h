// CMsgRecord and CMsgField: a kernel message body is one record, an ordered
// list of typed member fields written and read in declaration order.
//
// A message type derives from CMsgRecord and declares its members as data
// members constructed with `this`; each member registers itself with its
// record, so the wire order is the declaration order:
//
//   struct CExampleRequest : CMsgRecord {
//     CMsgFieldUInt32 Start{this};
//     CMsgFieldWString Name{this};
//   };
//
// A record on the wire is a uint32 length (counting every byte of the record,
// the length itself included) followed by its members. Reading is tolerant:
// unknown trailing bytes of a record are skipped and members missing at its
// end keep their defaults; a member cut by the record's end fails the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/ibuffer.h"
#include "stravon/core/fields/msgreader.h"
#include "stravon/core/fields/msgwriter.h"

class CMsgRecord;

class CMsgField {
 public:
  // Registers the member with `owner` (no registration when owner is null,
  // as for a record used as an array element).
  explicit CMsgField(CMsgRecord* owner);
  CMsgField(const CMsgField&) = delete;
  CMsgField& operator=(const CMsgField&) = delete;
  virtual ~CMsgField() = default;

  // Values always own their data in this system (a value read from a message
  // is copied out of it at once), so borrowing has nothing to switch; the
  // operation is kept so records can pass it on.
  virtual void SetBorrowing(bool on) = 0;
  // Back to the member's default.
  virtual void Reset() = 0;
  virtual bool Read(CMsgReader& reader) = 0;
  virtual bool Write(CMsgWriter& writer) const = 0;
  // Makes the value own its data (nothing left to do for owned values).
  virtual void Detach() = 0;
};

class CMsgRecord {
 public:
  CMsgRecord() = default;
  CMsgRecord(const CMsgRecord&) = delete;
  CMsgRecord& operator=(const CMsgRecord&) = delete;
  virtual ~CMsgRecord() = default;

  void AddField(CMsgField* field);
  size_t FieldCount() const { return m_fields.size(); }

  // The record appended to `builder`. A failed write leaves a partial body
  // behind; the caller must not send it.
  bool WriteTo(IBufferBuilder* builder) const;
  // The record read from the bytes [start, end). Bytes after the record are
  // not looked at. A failed read leaves the members read so far as read and
  // the others unchanged.
  bool ReadFrom(const uint8_t* start, const uint8_t* end);
  bool ReadFrom(const void* data, size_t size);

  bool WriteFields(CMsgWriter& writer) const;
  bool ReadFields(CMsgReader& reader);

  void ResetAll();
  void SetBorrowingAll(bool on);
  void DetachAll();

 private:
  std::vector<CMsgField*> m_fields;  // not owned: members of the derived class
};

// A nested record: a member that is itself a record with its own members.
// Derive from it and declare the members with `this`; the class then also
// serves as a record-array element (default-constructed, unregistered).
class CMsgFieldRecord : public CMsgField, public CMsgRecord {
 public:
  explicit CMsgFieldRecord(CMsgRecord* owner = nullptr) : CMsgField(owner) {}

  void SetBorrowing(bool on) override { SetBorrowingAll(on); }
  void Reset() override { ResetAll(); }
  bool Read(CMsgReader& reader) override { return ReadFields(reader); }
  bool Write(CMsgWriter& writer) const override { return WriteFields(writer); }
  void Detach() override { DetachAll(); }
};
