// Exact bytes of the request header as filled from entity cores, and the
// response header's defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "stravon/core/fields/tests/bytes.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/core/net/tests/corefixture.h"

using msgtest::Bytes;
using msgtest::Hex;
using msgtest::ToHex;
using msgtest::Written;
using namespace nettest;

namespace {

// The cores' ids aren't spelled out in the expected bytes, so the id's 16 bytes are copied as they
// lie in memory and spliced into the hex text.
std::string IdHex(const CCoreIdentity& core) {
  const GUID id = core.Id();
  Bytes b(16);
  std::memcpy(b.data(), &id, 16);
  return ToHex(b);
}

struct CChannelRecordRequest : CMsgRequestHeader {};  // code 45: the header alone

// The 50 bytes are 4 for Extension, 2 for the empty name's count, 16 for the id, 2 for the empty
// session text, 4 for the session number and 22 for the permission record. That record is 4 + 16 +
// 2. Each length counts its own four bytes, hence 54 (0x36) outside and 22 (0x16) inside.
TEST(RequestHeader, WithoutPermissionOrSessionIsFiftyBytesAfterTheLength) {
  Cores cores;
  CChannelRecordRequest request;
  ASSERT_EQ(FillRequestHeader(&request, cores.channel.Get(), cores.channel.Get()), S_OK);
  const Bytes expected = Hex("36 00 00 00"   // outer record: 54 bytes
                             "04 00 00 00"   // Extension
                             "00 00 " +      // PermissionName
                             IdHex(*cores.channel) +
                             "00 00"         // SessionText
                             "00 00 00 00"   // SessionNumber
                             "16 00 00 00"   // Permission record: 22 bytes
                             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                             "00 00");       // PermissionData
  const Bytes written = Written(request);
  EXPECT_EQ(ToHex(written), ToHex(expected));
  EXPECT_EQ(written.size(), 4u + 50u);
}

// Text is a two-byte character count followed by two bytes per character, so "ab" takes 6 bytes
// and "S" takes 4. The permission record grows by its three data bytes to 25 (0x19), and the whole
// is 4 + 4 + 6 + 16 + 4 + 4 + 25 = 63 (0x3F).
TEST(RequestHeader, WithPermissionAndSession) {
  Cores cores;
  // The last value has four different bytes, so its byte order shows: it must come out as 01 02 03
  // 04, lowest byte first.
  const uint32_t values[4] = {1, 2, 3, 0x04030201};
  cores.channel->SetPermission(MakePermission(L"ab", values, {0xAA, 0xBB, 0xCC}).Get());
  cores.channel->SetSessionValues(L"S", 7);
  CMsgRequestHeader request;
  ASSERT_EQ(FillRequestHeader(&request, cores.channel.Get(), cores.channel.Get()), S_OK);
  const Bytes expected = Hex("3F 00 00 00"
                             "04 00 00 00"
                             "02 00 61 00 62 00 " +
                             IdHex(*cores.channel) +
                             "01 00 53 00"
                             "07 00 00 00"
                             "19 00 00 00"
                             "01 00 00 00 02 00 00 00 03 00 00 00 01 02 03 04"
                             "03 00 AA BB CC");
  EXPECT_EQ(ToHex(Written(request)), ToHex(expected));
}

// Two sources meet in one header: the id comes from the play-channel core, while permission and
// session come from the channel core it belongs to. Both ids are compared, so a header filled
// wholly from the channel core would be caught.
TEST(RequestHeader, PlayChannelAsksWithItsOwnIdUnderTheChannelsPermissionAndSession) {
  Cores cores;
  const uint32_t values[4] = {9, 9, 9, 9};
  cores.channel->SetPermission(MakePermission(L"p", values, {}).Get());
  cores.channel->SetSessionValues(L"sess", 42);
  CMsgRequestHeader request;
  ASSERT_EQ(FillRequestHeaderFromEntity(&request, cores.play.Get()), S_OK);
  EXPECT_TRUE(request.RequesterId.Get() == cores.play->Id());
  EXPECT_FALSE(request.RequesterId.Get() == cores.channel->Id());
  EXPECT_EQ(std::wstring(request.PermissionName.GetText()), L"p");
  EXPECT_EQ(std::wstring(request.SessionText.GetText()), L"sess");
  EXPECT_EQ(request.SessionNumber.Get(), 42u);
  EXPECT_EQ(request.Permission.PermissionValue.Get()[0], 9u);
  EXPECT_EQ(request.Permission.PermissionData.View().size(), 0u);
}

// Each pointer is left out in turn while the others are valid, so every one of the checks is
// reached by itself.
TEST(RequestHeader, MissingArgumentsAreUnexpected) {
  Cores cores;
  CMsgRequestHeader request;
  EXPECT_EQ(FillRequestHeader(nullptr, cores.channel.Get(), cores.channel.Get()), E_UNEXPECTED);
  EXPECT_EQ(FillRequestHeader(&request, nullptr, cores.channel.Get()), E_UNEXPECTED);
  EXPECT_EQ(FillRequestHeader(&request, cores.channel.Get(), nullptr), E_UNEXPECTED);
  EXPECT_EQ(FillRequestHeaderFromEntity(&request, nullptr), E_UNEXPECTED);
  // A play-channel core whose channel core was let go.
  cores.play->Close();
  EXPECT_EQ(FillRequestHeaderFromEntity(&request, cores.play.Get()), E_UNEXPECTED);
}

// Permission data whose values cannot be read.
class CBrokenPermission : public IPermissionData {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IPermissionData>(this, iid, out);
  }
  HRESULT SetName(const wchar_t*) override { return S_OK; }
  HRESULT GetName(const wchar_t** out) override {
    *out = L"broken";
    return S_OK;
  }
  HRESULT SetValues(const uint32_t*) override { return S_OK; }
  // Differs from the E_FAIL of GetBuffer, so the result tells which of the two failures was passed
  // on. GetName succeeds, so a name copied too early would show up in the header.
  HRESULT GetValues(uint32_t*) override { return E_ACCESSDENIED; }
  HRESULT SetBuffer(IBuffer*) override { return S_OK; }
  HRESULT GetBuffer(IBuffer**) override { return E_FAIL; }
  HRESULT Clone(IPermissionData**) override { return E_NOTIMPL; }
};

TEST(RequestHeader, FailingPermissionDataLeavesTheHeaderUnchanged) {
  Cores cores;
  cores.channel->SetPermission(CreatePooled<CBrokenPermission>().Get());
  CMsgRequestHeader request;
  // A value other than the core's default of 0, so that a session copied before the failure would
  // change the bytes compared below.
  request.SessionNumber.Set(5);
  const Bytes before = Written(request);
  EXPECT_EQ(FillRequestHeader(&request, cores.channel.Get(), cores.channel.Get()), E_ACCESSDENIED);
  EXPECT_EQ(ToHex(Written(request)), ToHex(before));
}

// A record may end early, and members past its end aren't read. The length 0x1A is 26: 4 for
// itself, 4 for Extension, 2 for an empty name and 16 for RequesterId. An answer cut there must
// still read as a failure rather than as result 0.
TEST(ResponseHeader, ResultDefaultsToFailureAndShortAnswerKeepsIt) {
  CMsgResponseHeader response;
  EXPECT_EQ(response.Result.Get(), 0xFFFFFFFFu);
  // Outer record ending after RequesterId: Result and the session keep
  // their defaults.
  Bytes body = Hex("1A 00 00 00 04 00 00 00 00 00");
  body.insert(body.end(), 16, 0x11);
  ASSERT_TRUE(msgtest::ReadBytes(response, body));
  EXPECT_EQ(response.Result.Get(), 0xFFFFFFFFu);
  EXPECT_EQ(std::wstring(response.GetPermissionName()), L"");
}

// Unlike the request, Result stands between the id and the session, and no permission record
// follows. The length 0x28 is 40: 4 + 4 + 4 for "a", 16 for the id, 4 for Result, 4 for "b" and 4
// for the session number.
TEST(ResponseHeader, ExactBytes) {
  CMsgResponseHeader response;
  response.PermissionName.SetText(L"a");
  GUID id{};
  // Data1 is written lowest byte first, as 01 02 03 04; the rest of the id stays zero.
  id.Data1 = 0x04030201;
  response.RequesterId.Set(id);
  response.Result.Set(0);
  response.SessionText.SetText(L"b");
  response.SessionNumber.Set(3);
  EXPECT_EQ(ToHex(Written(response)),
            ToHex(Hex("28 00 00 00 04 00 00 00 01 00 61 00"
                      "01 02 03 04 00 00 00 00 00 00 00 00 00 00 00 00"
                      "00 00 00 00 01 00 62 00 03 00 00 00")));
}

}  // namespace
