// The keys of the tuning values in file order: where each one sits in the
// parameter file and in the block, and how its text is read.
#pragma once

#include <cstddef>
#include <string_view>

#include "stravon/core/kernparameterblock.h"

enum class KernParamGroup {
  Root,   // a child of the document's root element
  Adv,    // a child of the root's "adv_params" element
  Debug,  // a child of the root's "debug_params" element
};

enum class KernParamKind {
  Int32,    // KernInt: a decimal integer with an optional sign
  Flag,     // KernFlag: "true" or "false" in any letter case
  Address,  // KernAddress: a dotted IPv4 address
};

struct KernParamEntry {
  KernParamGroup group;
  const wchar_t* element;  // element name inside its group ("FilterIp0".."FilterIp7" for the list)
  const char* key;         // full key: "adv_params.X", "debug_params.X", "FilterIp[i]" or the bare name
  KernParamKind kind;
  void* (*member)(KernParameterBlock& block);  // the KernInt, KernFlag or KernAddress of the key
};

// All 100 entries: the 15 first root keys, the "adv_params" group, the 53
// further root keys, then the "debug_params" group (its seven first flags,
// FilterIpCount, the eight FilterIp places and its last three flags).
const KernParamEntry* KernParamEntries(size_t* count);

// The entry of a full key (letter case of A-Z ignored); null when unknown.
const KernParamEntry* FindKernParamEntry(std::string_view key);
