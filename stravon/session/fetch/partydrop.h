// Who the fetch drops and why, as pure functions over what it knows of a
// party when one of its sessions has ended (no clock reads, no
// connections). The fetch only feeds them and acts on the answer:
// - a party the header judge named a liar is dropped (closed) on its next
//   serving, whatever its sessions do;
// - a party whose session was answered with samples it was not asked for,
//   packages no header of theirs fits (a wrong size, noise, cut or padded
//   packets) or packages far off their header's time line lied: closed;
// - a party that answered too many sessions in a row with nothing, and has
//   not served within the serving time, has nothing for now: handed back.
#pragma once

#include <cstdint>

enum class PartyDrop {
  kKeep,
  kLiar,    // named a liar by the header judge: closed
  kLied,    // answered with strays, misfits or time lies: closed
  kEnough,  // too many empty sessions: handed back
};

// What an ended session of the party brought.
struct SessionEndView {
  bool countsRead = true;  // the session's counts could be read
  uint32_t strays = 0;
  uint32_t misfits = 0;
  uint32_t timeLies = 0;
  uint32_t received = 0;
  bool extra = false;  // an extra session (its emptiness is not held against the party)
};

// Whether the party is dropped on its serving.
PartyDrop ChooseDropOnServing(bool judgedLiar);

// Whether the party is dropped after the session `end`; `missesAfter` is
// its count of empty main sessions in a row with this one, `missLimit` how
// many it may have, `serving` whether it delivered lately.
PartyDrop ChooseDropAfterSession(const SessionEndView& end, uint32_t missesAfter, uint32_t missLimit, bool serving);
