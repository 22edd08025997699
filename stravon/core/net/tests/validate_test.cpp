// The answer-header checks as a table: each case starts from an echo that
// matches the request and changes one thing.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "stravon/core/net/headerfill.h"
#include "stravon/core/net/tests/corefixture.h"

using namespace nettest;

namespace {

// Each change runs on a response that already echoes the request, so an empty change expects S_OK
// and any other expectation comes from that row's edit.
struct ValidateCase {
  const char* name;
  bool holderHasPermission;
  // False lets a foreign session text and number pass, as the last row shows with "other" and 8
  // against "session" and 7.
  bool checkSession;
  std::function<void(CMsgResponseHeader&)> change;
  HRESULT expected;
};

// Copies from the request, not from the cores, so the echo stays as sent even when a core changes
// later. Result is set to 0 because 0xFFFFFFFF counts as a failure.
void EchoOf(const CMsgRequestHeader& request, CMsgResponseHeader* response) {
  response->PermissionName.SetText(request.PermissionName.GetText());
  response->RequesterId.Set(request.RequesterId.Get());
  response->Result.Set(0);
  response->SessionText.SetText(request.SessionText.GetText());
  response->SessionNumber.Set(request.SessionNumber.Get());
}

const ValidateCase kCases[] = {
    {"exact echo", true, true, [](CMsgResponseHeader&) {}, S_OK},
    {"result 1", true, true, [](CMsgResponseHeader& r) { r.Result.Set(1); }, E_FAIL},
    {"result missing", true, true, [](CMsgResponseHeader& r) { r.Result.Set(0xFFFFFFFFu); }, E_FAIL},
    {"result failure beats a foreign echo", true, true,
     [](CMsgResponseHeader& r) {
       // Two faults at once, each with its own code: E_FAIL rather than E_ABORT shows that the
       // result is judged before the echo.
       r.Result.Set(7);
       r.SessionNumber.Set(99);
     },
     E_FAIL},
    {"requester differs in its last byte", true, true,
     [](CMsgResponseHeader& r) {
       GUID g = r.RequesterId.Get();
       // Flips one bit in the last of the 16 bytes, which a comparison that stopped short would
       // miss.
       g.Data4[7] ^= 1;
       r.RequesterId.Set(g);
     },
     E_ABORT},
    {"requester differs in its first byte", false, false,
     [](CMsgResponseHeader& r) {
       // With no permission data and no session check, the requester ID is the only echo left that
       // can fail, so it is compared whatever the two flags say.
       GUID g = r.RequesterId.Get();
       g.Data1 ^= 0x80;
       r.RequesterId.Set(g);
     },
     E_ABORT},
    {"permission name differs", true, true, [](CMsgResponseHeader& r) { r.PermissionName.SetText(L"Perm"); },
     E_ABORT},
    {"permission name empty", true, true, [](CMsgResponseHeader& r) { r.PermissionName.SetText(L""); }, E_ABORT},
    {"any name passes without permission data", false, true,
     [](CMsgResponseHeader& r) { r.PermissionName.SetText(L"whatever"); }, S_OK},
    {"session text differs", true, true, [](CMsgResponseHeader& r) { r.SessionText.SetText(L"other"); },
     E_ABORT},
    {"session number differs", true, true, [](CMsgResponseHeader& r) { r.SessionNumber.Set(8); }, E_ABORT},
    {"session not checked for handshakes", true, false,
     [](CMsgResponseHeader& r) {
       r.SessionText.SetText(L"other");
       r.SessionNumber.Set(8);
     },
     S_OK},
};

class Validate : public testing::TestWithParam<ValidateCase> {};

// Permission and session values must be on the channel core before the request is filled, or the
// echo would not carry them. Filling and validating get the same two cores in the same order, so
// an unchanged echo matches.
TEST_P(Validate, Case) {
  const ValidateCase& c = GetParam();
  Cores cores;
  if (c.holderHasPermission) {
    const uint32_t values[4] = {1, 2, 3, 4};
    cores.channel->SetPermission(MakePermission(L"perm", values, {1}).Get());
  }
  cores.channel->SetSessionValues(L"session", 7);
  CMsgRequestHeader request;
  ASSERT_EQ(FillRequestHeader(&request, cores.play.Get(), cores.channel.Get()), S_OK);
  CMsgResponseHeader response;
  EchoOf(request, &response);
  c.change(response);
  EXPECT_EQ(ValidateResponseHeader(&response, cores.play.Get(), cores.channel.Get(), c.checkSession), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Validate, testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  // Test names may not hold spaces or punctuation: "result 1" becomes "result_1". Two case names
  // that differ only in such characters would collide. The cast is needed because isalnum is
  // undefined for negative char values.
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

TEST(ValidateResponse, MissingArgumentsAreUnexpected) {
  Cores cores;
  CMsgResponseHeader response;
  // With Result 0 the response itself reports success, so only the null argument can cause
  // E_UNEXPECTED.
  response.Result.Set(0);
  EXPECT_EQ(ValidateResponseHeader(nullptr, cores.channel.Get(), cores.channel.Get(), true), E_UNEXPECTED);
  EXPECT_EQ(ValidateResponseHeader(&response, nullptr, cores.channel.Get(), true), E_UNEXPECTED);
  EXPECT_EQ(ValidateResponseHeader(&response, cores.channel.Get(), nullptr, true), E_UNEXPECTED);
}

TEST(ValidateResponse, SessionLearnedAfterTheRequestIsCheckedAgainstTheCore) {
  Cores cores;
  CMsgRequestHeader request;
  ASSERT_EQ(FillRequestHeader(&request, cores.channel.Get(), cores.channel.Get()), S_OK);
  CMsgResponseHeader response;
  EchoOf(request, &response);
  EXPECT_EQ(ValidateResponseHeader(&response, cores.channel.Get(), cores.channel.Get(), true), S_OK);
  // The response is untouched, yet it now fails: the session is compared with what the core holds
  // at that moment, not with what the request carried.
  cores.channel->SetSessionValues(L"new", 2);
  EXPECT_EQ(ValidateResponseHeader(&response, cores.channel.Get(), cores.channel.Get(), true), E_ABORT);
}

}  // namespace
