/*
 * Builds the texts of the dumps from small pieces: an end point is an address text, a colon and a
 * port, and a mode end point puts the connection type in front. Only the resolving paths reach
 * HostNameOf, which uses a replaceable lookup held in one atomic pointer and falls back to the
 * system's.
 */
#include "stravon/core/debug/debugtext.h"

#include <atomic>
#include <cstdio>

namespace debugtext {

namespace {

std::wstring Widen(const char* text) {
  std::wstring out;
  // Going through unsigned char keeps bytes from 0x80 up in the range 128 to 255 where char is
  // signed.
  for (; *text; ++text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
  return out;
}

std::atomic<HostNameLookup> g_lookup{nullptr};

}  // namespace

// Defined in hostname.cpp: the system's reverse lookup.
std::wstring SystemHostNameOf(uint32_t address);

std::wstring CopyText(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

std::wstring Ipv4ToText(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return Widen(buf);
}

std::wstring HostNameOf(uint32_t address) {
  // Loaded once into a local, so a swap to null between the test and the call cannot lead to a
  // call through null.
  const HostNameLookup lookup = g_lookup.load(std::memory_order_acquire);
  return lookup ? lookup(address) : SystemHostNameOf(address);
}

std::wstring AddressToText(uint32_t address) {
  std::wstring name = HostNameOf(address);
  return name.empty() ? Ipv4ToText(address) : name;
}

std::wstring ConnectionTypeName(int32_t type) {
  switch (type) {
    case 0:
      return L"ANY";
    case 1:
      return L"HTTP";
    case 16:
      return L"TCP";
    case 17:
      return L"UDP";
    case -1:
      return L"NONE";
    default:
      return std::wstring();
  }
}

std::wstring NumberText(int32_t value) { return std::to_wstring(value); }
std::wstring NumberText(uint32_t value) { return std::to_wstring(value); }

std::wstring AppendText(const std::wstring& head, const wchar_t* tail) {
  std::wstring out = head;
  if (tail) out += tail;
  return out;
}

std::wstring EndPointToText(const IpEndPoint& endPoint, bool resolve) {
  std::wstring out = resolve ? AddressToText(endPoint.address) : Ipv4ToText(endPoint.address);
  out += L':';
  out += NumberText(static_cast<uint32_t>(endPoint.port));
  return out;
}

std::wstring ModeEndPointToText(const ModeEndPoint& endPoint, bool resolve) {
  std::wstring out = ConnectionTypeName(static_cast<int32_t>(endPoint.mode));
  out += L':';
  out += EndPointToText(IpEndPoint{endPoint.address, endPoint.port}, resolve);
  return out;
}

HostNameLookup SetHostNameLookup(HostNameLookup lookup) { return g_lookup.exchange(lookup); }

}  // namespace debugtext
