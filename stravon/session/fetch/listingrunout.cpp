/*
 * True from half the period on: 6000 ms for a period of 12000.
 */
#include "stravon/session/fetch/listingrunout.h"

bool AskStatusAfterListingRanOut(uint32_t sinceStatusMs, uint32_t periodMs) {
  return periodMs != 0xFFFFFFFFu && sinceStatusMs >= periodMs / 2;
}
