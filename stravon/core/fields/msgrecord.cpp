/*
 * Runs a record's registered members in order through one writer or reader. A member that is
 * itself a record comes back into WriteFields or ReadFields with that same writer or reader, so
 * its length frame nests inside its parent's.
 */
#include "stravon/core/fields/msgrecord.h"

CMsgField::CMsgField(CMsgRecord* owner) {
  if (owner != nullptr) owner->AddField(this);
}

void CMsgRecord::AddField(CMsgField* field) {
  if (field != nullptr) m_fields.push_back(field);
}

bool CMsgRecord::WriteTo(IBufferBuilder* builder) const {
  if (builder == nullptr) return false;
  CMsgWriter writer(builder);
  return WriteFields(writer);
}

bool CMsgRecord::ReadFrom(const uint8_t* start, const uint8_t* end) {
  CMsgReader reader(start, end);
  return ReadFields(reader);
}

bool CMsgRecord::ReadFrom(const void* data, size_t size) {
  const uint8_t* start = static_cast<const uint8_t*>(data);
  // Null is kept away from the pointer arithmetic; the empty range it gives then fails in
  // BeginRecord, which needs 4 bytes.
  return ReadFrom(start, start != nullptr ? start + size : nullptr);
}

bool CMsgRecord::WriteFields(CMsgWriter& writer) const {
  if (!writer.BeginRecord()) return false;
  for (const CMsgField* f : m_fields)
    if (!f->Write(writer)) return false;
  return writer.EndRecord();
}

bool CMsgRecord::ReadFields(CMsgReader& reader) {
  if (!reader.BeginRecord()) return false;
  size_t i = 0;
  for (; i < m_fields.size() && reader.HasMore(); ++i)
    if (!m_fields[i]->Read(reader)) return false;
  // The record ended early on a member boundary: resetting the rest keeps a reused object from
  // showing values of an earlier read.
  for (; i < m_fields.size(); ++i) m_fields[i]->Reset();
  return reader.EndRecord();
}

void CMsgRecord::ResetAll() {
  for (CMsgField* f : m_fields) f->Reset();
}

void CMsgRecord::SetBorrowingAll(bool on) {
  for (CMsgField* f : m_fields) f->SetBorrowing(on);
}

void CMsgRecord::DetachAll() {
  for (CMsgField* f : m_fields) f->Detach();
}
