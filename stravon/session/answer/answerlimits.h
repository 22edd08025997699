// How large the answers to peers may grow.
#pragma once

#include <cstdint>

#include "shared/imessage.h"

// An answer's body is at most what one message carries.
constexpr uint64_t kMaxAnswerBody = MESSAGE_MAX_BODY;
// A list member of an answer counts at most 0xFFFF items, a string field at
// most 0xFFFF bytes.
constexpr uint32_t kMaxAnswerItems = 0xFFFF;
constexpr uint32_t kMaxItemDataBytes = 0xFFFF;
// Wire bytes of one header item besides its data: record length, id, data
// length.
constexpr uint64_t kHeaderItemOverhead = 4 + 4 + 2;
// Of one package item: record length, four uint32 values, data length.
constexpr uint64_t kPackageItemOverhead = 4 + 16 + 2;
