/*
 * Tests an ordered endpoint map and a rule-based endpoint filter, first with entries added from
 * code and then with entries read from XML. The map uses the first entry whose inside part
 * matches; a zero field matches anything there, and in the outside part it keeps the input's
 * value. The filter lets prior rules decide directly, while plain rules form a list of endpoints
 * to let through.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "shared/ixmlelementx.h"
#include "shared/qkptr.h"
#include "tessory/endpointobjects.h"
#include "tessory/xmlelement.h"

namespace {

// Puts the first octet in the highest byte, so A(10, 0, 0, 1) is 0x0A000001.
constexpr uint32_t A(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(MappedModeEndPoints, FirstMatchWinsAndZeroFieldsPassThrough) {
  CQKPtr<IMappedModeEndPoints> map;
  ASSERT_EQ(CreateMappedModeEndPoints(map.Put()), S_OK);
  const ModeEndPoint in1{EPM_TCP, 0, 0}, out1{0, A(1, 2, 3, 4), 0};
  const ModeEndPoint in2{0, 0, 0}, out2{EPM_UDP, 0, 0};
  ASSERT_EQ(map->Add(&in1, &out1), S_OK);
  ASSERT_EQ(map->Add(&in2, &out2), S_OK);

  ModeEndPoint got{};
  const ModeEndPoint tcp{EPM_TCP, A(10, 0, 0, 1), 80};
  ASSERT_EQ(map->Map(&tcp, &got), S_OK);
  EXPECT_EQ(got, (ModeEndPoint{EPM_TCP, A(1, 2, 3, 4), 80}));
  const ModeEndPoint udp{EPM_UDP, A(10, 0, 0, 1), 80};
  ASSERT_EQ(map->Map(&udp, &got), S_OK);
  EXPECT_EQ(got, udp);

  ASSERT_EQ(map->Clear(), S_OK);
  got = kNullModeEndPoint;
  EXPECT_EQ(map->Map(&udp, &got), E_FAIL);
  EXPECT_EQ(got, kNullModeEndPoint);
  // Every inside field is nonzero here, so all must agree; the UDP endpoint does not match and Map
  // fails as it does on an empty map.
  const ModeEndPoint exact{EPM_HTTP, A(10, 0, 0, 2), 8080};
  ASSERT_EQ(map->Add(&exact, &out2), S_OK);
  EXPECT_EQ(map->Map(&udp, &got), E_FAIL);
}

TEST(ModeEndPointFilter, PriorFilterMasksANetwork) {
  CQKPtr<IModeEndPointFilter> filter;
  ASSERT_EQ(CreateModeEndPointFilter(filter.Put()), S_OK);
  const ModeEndPoint mep{EPM_ANY, A(10, 0, 0, 0), 0}, mask{0, A(255, 0, 0, 0), 0};
  ASSERT_EQ(filter->AddRule(&mep, &mask, true, true), S_OK);
  const struct {
    ModeEndPoint ep;
    bool filtered;
  } cases[] = {
      {{EPM_TCP, A(10, 1, 2, 3), 80}, true},
      {{EPM_UDP, A(10, 255, 255, 255), 1}, true},
      {{EPM_TCP, A(11, 0, 0, 1), 80}, false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected answer makes the test fail if Check returns S_OK
    // without writing its result.
    bool filtered = !c.filtered;
    ASSERT_EQ(filter->Check(&c.ep, &filtered), S_OK);
    EXPECT_EQ(filtered, c.filtered) << std::hex << c.ep.address;
  }
}

TEST(ModeEndPointFilter, PriorPassAndPlainRules) {
  CQKPtr<IModeEndPointFilter> filter;
  ASSERT_EQ(CreateModeEndPointFilter(filter.Put()), S_OK);
  // An all-ones mask makes a rule compare mode, address and port exactly.
  const ModeEndPoint full{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF};
  const ModeEndPoint pass{EPM_TCP, A(1, 1, 1, 1), 80}, plain{EPM_TCP, A(2, 2, 2, 2), 80};
  bool filtered = true;
  const ModeEndPoint other{EPM_TCP, A(3, 3, 3, 3), 80};
  // Only a prior-pass rule: nothing is filtered without a plain rule.
  ASSERT_EQ(filter->AddRule(&pass, &full, false, true), S_OK);
  ASSERT_EQ(filter->Check(&other, &filtered), S_OK);
  EXPECT_FALSE(filtered);
  ASSERT_EQ(filter->AddRule(&plain, &full, true, false), S_OK);  // FilterFlag does not matter for plain rules
  ASSERT_EQ(filter->Check(&other, &filtered), S_OK);
  EXPECT_TRUE(filtered);
  ASSERT_EQ(filter->Check(&plain, &filtered), S_OK);
  EXPECT_FALSE(filtered);
  ASSERT_EQ(filter->Check(&pass, &filtered), S_OK);
  EXPECT_FALSE(filtered);
  ASSERT_EQ(filter->Clear(), S_OK);
  ASSERT_EQ(filter->Check(&other, &filtered), S_OK);
  EXPECT_FALSE(filtered);
}

}  // namespace

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function returning
// void.
CQKPtr<IXmlElementX> ParseXml(const char* utf8) {
  CQKPtr<IXmlElementX> root;
  EXPECT_EQ(CreateXmlElement(root.Put()), S_OK);
  EXPECT_EQ(root->LoadFromMemory(reinterpret_cast<const uint8_t*>(utf8), static_cast<uint32_t>(strlen(utf8)), false),
            S_OK);
  return root;
}

TEST(MappedModeEndPoints, LoadsChildElementsInOrder) {
  // Element names are compared without regard to case, so the lower-case entry counts and, being
  // first, wins for TCP. The last entry has no attributes and does not make Load fail.
  CQKPtr<IXmlElementX> root = ParseXml(
      "<Maps>"
      "<mappedmodeendpoint InsideModeEndPoint=\"TCP:0.0.0.0:0\" OutsideModeEndPoint=\"ANY:1.2.3.4:0\"/>"
      "<Other InsideModeEndPoint=\"UDP:0.0.0.0:0\" OutsideModeEndPoint=\"UDP:9.9.9.9:9\"/>"
      "<MappedModeEndPoint InsideModeEndPoint=\"ANY:0.0.0.0:0\" OutsideModeEndPoint=\"UDP:localhost:0\"/>"
      "<MappedModeEndPoint/>"
      "</Maps>");
  CQKPtr<IMappedModeEndPoints> map;
  ASSERT_EQ(CreateMappedModeEndPoints(map.Put()), S_OK);
  ASSERT_EQ(map->Load(root.Get()), S_OK);
  ModeEndPoint got{};
  const ModeEndPoint tcp{EPM_TCP, A(10, 0, 0, 1), 80};
  ASSERT_EQ(map->Map(&tcp, &got), S_OK);
  EXPECT_EQ(got, (ModeEndPoint{EPM_TCP, A(1, 2, 3, 4), 80}));
  const ModeEndPoint udp{EPM_UDP, A(10, 0, 0, 1), 53};
  ASSERT_EQ(map->Map(&udp, &got), S_OK);  // the "Other" element is not an entry
  EXPECT_EQ(got, (ModeEndPoint{EPM_UDP, A(127, 0, 0, 1), 53}));  // names are resolved on load

  CQKPtr<IXmlElementX> empty = ParseXml("<Maps><x/></Maps>");
  CQKPtr<IMappedModeEndPoints> none;
  ASSERT_EQ(CreateMappedModeEndPoints(none.Put()), S_OK);
  // Having no entries is not a load error; it shows up later, when Map finds nothing to match.
  EXPECT_EQ(none->Load(empty.Get()), S_OK);
  EXPECT_EQ(none->Map(&udp, &got), E_FAIL);
  EXPECT_EQ(none->Load(nullptr), E_INVALIDARG);
}

TEST(ModeEndPointFilter, LoadsRulesWithTheirFlags) {
  CQKPtr<IXmlElementX> root = ParseXml(
      "<Rules>"
      "<ModeEndPointRule mep=\"ANY:10.0.0.0:0\" mask=\"ANY:255.0.0.0:0\" PriorFlag=\"TRUE\"/>"
      "<ModeEndPointRule mep=\"TCP:1.1.1.1:80\" mask=\"TCP:255.255.255.255:65535\" FilterFlag=\"False\""
      " PriorFlag=\"true\"/>"
      "<ModeEndPointRule mep=\"TCP:2.2.2.2:80\" mask=\"TCP:255.255.255.255:65535\" FilterFlag=\"no\"/>"
      "</Rules>");
  CQKPtr<IModeEndPointFilter> filter;
  ASSERT_EQ(CreateModeEndPointFilter(filter.Put()), S_OK);
  ASSERT_EQ(filter->Load(root.Get()), S_OK);
  const struct {
    ModeEndPoint ep;
    bool filtered;
  } cases[] = {
      {{EPM_UDP, A(10, 9, 9, 9), 5}, true},    // prior filter (FilterFlag absent: true)
      {{EPM_TCP, A(1, 1, 1, 1), 80}, false},   // prior pass
      {{EPM_TCP, A(2, 2, 2, 2), 80}, false},   // plain rule
      {{EPM_TCP, A(3, 3, 3, 3), 80}, true},    // matches neither list
  };
  for (const auto& c : cases) {
    bool filtered = !c.filtered;
    ASSERT_EQ(filter->Check(&c.ep, &filtered), S_OK);
    EXPECT_EQ(filtered, c.filtered) << std::hex << c.ep.address;
  }
}

}  // namespace
