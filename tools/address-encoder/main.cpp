// zeptra-address: makes and reads enciphered channel addresses.
//
//   zeptra-address encode <plain address>      e.g. "ZEPTRA://LIVE/S=TCP:10.0.0.5:8000|news"
//   zeptra-address decode <address>            prints the plain address
//   --key-file <file>                          a 24-character key text instead of the build's key
//
// Addresses are read and written as UTF-8. The key is never printed.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/win32/text.h"
#include "tools/common/closedoutput.h"
#include "zeptractrl/addresscipher.h"
#include "zeptractrl/channeladdress.h"

namespace {

// Returns 2 for a wrong command line, which scripts can tell from the 1 of a failed key file,
// encode or decode.
int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--key-file <file>] encode <plain address>\n"
               "       %s [--key-file <file>] decode <address>\n"
               "A plain address is ZEPTRA://LIVE/S=<mode:host:port>|<channel id> or\n"
               "ZEPTRA://LIVE/C=<mode:host:port>. Without --key-file the build's key is used.\n",
               program, program);
  return 2;
}

bool ReadKeyFile(const char* path, ChannelAddressKey* key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read the key file %s\n", path);
    return false;
  }
  // Line ends and spaces at the end are dropped, so a key file saved with a final newline works.
  // Anything before the key is kept and left to the key parser to judge.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!ChannelAddressKeyFromText(text, key)) {
    std::fprintf(stderr, "the key file must hold 24 lower-case hex digits\n");
    return false;
  }
  return true;
}

// The tail after the prefix (compared without regard to letter case).
std::optional<std::wstring> TailOf(const std::wstring& address) {
  // Only the address is folded to upper case, so the prefix constant must itself be upper case to
  // match. The tail comes back with its letter case unchanged.
  const std::wstring prefix = kChannelAddressPrefix;
  if (address.size() < prefix.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (platform::UpperAZ(address[i]) != prefix[i]) return std::nullopt;
  return address.substr(prefix.size());
}

int Encode(const std::wstring& address, const ChannelAddressKey& key) {
  const std::optional<std::wstring> tail = TailOf(address);
  if (!tail) {
    std::fprintf(stderr, "the address must begin with ZEPTRA://LIVE/\n");
    return 1;
  }
  ChannelAddressError error = ChannelAddressError::kNone;
  if (!ParsePlainAddressTail(*tail, false, &error)) {
    std::fprintf(stderr, "not a plain address: %s\n", ChannelAddressErrorText(error));
    return 1;
  }
  const std::optional<std::string> symbols = EncipherAddressTail(*tail, key);
  if (!symbols) {
    std::fprintf(stderr, "the address is too long or holds a zero character\n");
    return 1;
  }
  std::printf("%s%s\n", platform::WideToUtf8(kChannelAddressPrefix).c_str(), symbols->c_str());
  return 0;
}

int Decode(const std::wstring& address, const ChannelAddressKey& key) {
  if (address.size() > kMaxChannelAddressLength) {
    std::fprintf(stderr, "%s\n", ChannelAddressErrorText(ChannelAddressError::kTooLong));
    return 1;
  }
  // Folding the whole address lets the tests below recognise a plain tail typed as "s=" or "c=".
  // Deciphered text is produced after this step and keeps its own letter case.
  std::wstring upper = address;
  for (wchar_t& c : upper) c = platform::UpperAZ(c);
  const std::optional<std::wstring> tail = TailOf(upper);
  if (!tail) {
    std::fprintf(stderr, "%s\n", ChannelAddressErrorText(ChannelAddressError::kWrongPrefix));
    return 1;
  }
  std::wstring plain;
  // rfind with position 0 can match only at the start, which makes it a starts-with test.
  if (tail->rfind(L"S=", 0) == 0 || tail->rfind(L"C=", 0) == 0) {
    plain = *tail;  // already plain
  } else {
    const std::optional<std::wstring> deciphered = DecipherAddressTail(*tail, key);
    if (!deciphered) {
      std::fprintf(stderr, "%s\n", ChannelAddressErrorText(ChannelAddressError::kUndecipherable));
      return 1;
    }
    plain = *deciphered;
  }
  ChannelAddressError error = ChannelAddressError::kNone;
  // Deciphered text is checked as well, so a result that does not parse as an address, as a wrong
  // key may give, is reported as an error and not printed.
  if (!ParsePlainAddressTail(plain, false, &error)) {
    std::fprintf(stderr, "%s\n", ChannelAddressErrorText(error));
    return 1;
  }
  std::printf("%s\n", platform::WideToUtf8(std::wstring(kChannelAddressPrefix) + plain).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tooloutput::IgnoreClosedPipes();
  // The build's key is the default and a key file replaces it. An unreadable or malformed file
  // ends the run; it never falls back to the default.
  ChannelAddressKey key = BuildChannelAddressKey();
  int at = 1;
  // The option counts only as the first argument and only with a value after it. With "--key-file
  // k encode X", argc is 5 and `at` becomes 3, leaving the 2 arguments required below. With
  // "--key-file" alone, `at` stays 1, one argument is left, and the usage text appears.
  if (at + 1 < argc && std::strcmp(argv[at], "--key-file") == 0) {
    if (!ReadKeyFile(argv[at + 1], &key)) return 1;
    at += 2;
  }
  if (argc - at != 2) return Usage(argv[0]);
  const std::string command = argv[at];
  const std::wstring address = platform::Utf8ToWide(argv[at + 1]);
  if (command == "encode") return Encode(address, key);
  if (command == "decode") return Decode(address, key);
  return Usage(argv[0]);
}
