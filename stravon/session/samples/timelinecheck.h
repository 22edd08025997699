// CTimeLineCheck: holds a received package's time stamp to its header's
// time line, as the packages already stored around it show it. Packages of
// one header carry start times that grow with their ids at about the
// channel's package rate; a time far outside what the window can span
// beside a stored neighbour cannot be media of that stream (a lying party
// can send one) and would make the sample stream wait for it to fall due,
// or deliver it far out of its place. Such a package is left out like one
// of a wrong size: its id stays missing for another party to fill.
//
// The time line belongs to the header: a neighbour under another header
// (a restart of the time line comes with a new header) is not compared.
// A package is judged a lie only when it disagrees with every neighbour
// of its header it has, so one lie already stored cannot make the truth
// beside it look like a lie once an honest neighbour stands on its other
// side. A package without such a neighbour passes. While the header is
// not held its stored packages are unchecked, so a disagreement then
// leaves the package out without telling who lies (HeaderHeld).
//
// One check serves one answer, on one thread.
#pragma once

#include <cstdint>
#include <map>

#include "shared/isamplemanager.h"
#include "shared/qkptr.h"

class CTimeLineCheck {
 public:
  // The most one package may span when the channel states no rate.
  static constexpr uint32_t kMostSpanWithoutRateMs = 1000;

  // `rateNumerator` / `rateDenominator`: the channel's package rate in
  // packages per second (either 0: not stated).
  CTimeLineCheck(ISampleManager* samples, uint32_t rateNumerator, uint32_t rateDenominator);

  // Whether a package's start time fits its header's time line.
  bool Fits(uint32_t packageId, uint32_t headerId, uint32_t startTime);
  // Whether the header is held. Packages stored before their header
  // passed unchecked (a liar's noise among them until the header comes),
  // so a disagreement with them does not show which side lies.
  bool HeaderHeld(uint32_t headerId);

  // The rule, for one neighbour: two packages of one header, `ids` apart,
  // whose start times are `times` apart (either sign, the clock wrapping),
  // agree when the gap is no more than the time (ids + window) packages of
  // `spanMs` each can span.
  static bool Agrees(uint32_t idA, uint32_t timeA, uint32_t idB, uint32_t timeB, uint32_t spanMs,
                     uint32_t windowSize);
  // The most one package spans at the rate (rounded up, at least 1 ms);
  // kMostSpanWithoutRateMs when no rate is stated.
  static uint32_t SpanOf(uint32_t rateNumerator, uint32_t rateDenominator);

 private:
  // -1: no neighbour of the header on that side; else 0/1 for agreement.
  int Side(uint32_t packageId, uint32_t headerId, uint32_t startTime, bool following);

  CQKPtr<ISampleManager> m_samples;
  std::map<uint32_t, bool> m_held;  // by header id
  uint32_t m_spanMs;
  uint32_t m_windowSize = 0;
};
