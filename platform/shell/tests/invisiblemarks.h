// Code points for the link checks' tables: each invisible direction or
// format mark a link must not hold, and its visible neighbours, which pass.
#pragma once

#include <cstdint>

struct InvisibleMarkCase {
  uint32_t code;
  bool refused;
};

inline constexpr InvisibleMarkCase kInvisibleMarkCases[] = {
    {0x00AC, false},  {0x00AD, true},   {0x00AE, false},  {0x00E9, false},  {0x061B, false},  {0x061C, true},
    {0x061D, false},  {0x180D, false},  {0x180E, true},   {0x180F, false},  {0x200A, false},  {0x200B, true},
    {0x200C, true},   {0x200D, true},   {0x200E, true},   {0x200F, true},   {0x2010, false},  {0x2027, false},
    {0x2028, true},   {0x2029, true},   {0x202A, true},   {0x202B, true},   {0x202C, true},   {0x202D, true},
    {0x202E, true},   {0x202F, false},  {0x205F, false},  {0x2060, true},   {0x2064, true},   {0x2065, false},
    {0x2066, true},   {0x2067, true},   {0x2068, true},   {0x2069, true},   {0x206A, true},   {0x206F, true},
    {0x2070, false},  {0xFEFE, false},  {0xFEFF, true},   {0xFF00, false},  {0xFFF8, false},  {0xFFF9, true},
    {0xFFFB, true},   {0xFFFC, false},  {0xE0000, false}, {0xE0001, true},  {0xE0002, false}, {0xE0020, true},
    {0xE007F, true},  {0xE0080, false},
};
