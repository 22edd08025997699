// The page reader: the first object's size and params from pages as they
// come (tidy, sloppy, upper-case, nested, junk), the caps, and pages it
// refuses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/player/pagereader.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// One page and what ReadPage must make of it. A refused page has a row of the same form, with both
// sides 0 and no params.
struct PageCase {
  // Becomes part of a googletest name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* id;  // the case's name in the test list
  const char* what;
  // A std::string with its length, since the junk page starts with a zero byte that would end a C
  // string at once.
  std::string page;
  PageResult result;
  int width;
  int height;
  Params params;
};

// googletest finds this by argument lookup, so it must stay in PageCase's namespace. Without it a
// failure would print the struct's raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.id; }

class PageReader : public ::testing::TestWithParam<PageCase> {};

// The object is checked after a refusal too, so ReadPage must leave no half-read size or params
// behind. Params are compared in page order.
TEST_P(PageReader, ReadsTheFirstObject) {
  const PageCase& c = GetParam();
  PageObject object;
  ASSERT_EQ(c.result, ReadPage(c.page, &object)) << c.what;
  EXPECT_EQ(c.width, object.width) << c.what;
  EXPECT_EQ(c.height, object.height) << c.what;
  EXPECT_EQ(c.params, object.params) << c.what;
}

// In SloppyNesting "50%" is no pixel count and 9 is below the smallest side, so both become 0
// while the page is still kOk. TooLarge has a proper object, but its tags put it 17 bytes over
// kMaxPageBytes.
const PageCase kPages[] = {
    {"Tidy", "a tidy page",
     "<!DOCTYPE html><html><body><object classid=\"clsid:x\" width=\"640\" height=\"512\">"
     "<param name=\"ChannelUrl\" value=\"ZEPTRA://LIVE/C=TCP:127.0.0.1:8000\"><param name=\"AutoStart\" "
     "value=\"true\"></object></body></html>",
     PageResult::kOk, 640, 512, {{"ChannelUrl", "ZEPTRA://LIVE/C=TCP:127.0.0.1:8000"}, {"AutoStart", "true"}}},
    {"UpperCaseAndEntities", "upper case, px and spaces, entities, UTF-8",
     "<OBJECT WIDTH=\" 320 \" HEIGHT=\"240PX\"><PARAM NAME=\"WaitingPage\" VALUE=\"\xe4\xb8\xad&amp;.htm\"></OBJECT>",
     PageResult::kOk, 320, 240, {{"WaitingPage", "\xe4\xb8\xad&.htm"}}},
    {"SloppyNesting", "a percentage or a side out of range is no size; params below other elements count, a nested object's not",
     "<object width=\"50%\" height=\"9\"><div><param name=Mute value=1></div><object><param name=inner value=x>"
     "</object><param name=Volume value=10></object>",
     PageResult::kOk, 0, 0, {{"Mute", "1"}, {"Volume", "10"}}},
    {"OnlyTheFirstObject", "only the first object", "<object width=100 height=100></object><object><param name=a value=b></object>",
     PageResult::kOk, 100, 100, {}},
    {"NamelessParams", "a param without a name is left out, one without a value is empty",
     "<object><param value=\"nameless\"><param name=\"\" value=\"e\"><param name=\"Mute\"></object>", PageResult::kOk, 0,
     0, {{"Mute", ""}}},
    {"NoObject", "no object", "<html><body><p>nothing to embed</p></body></html>", PageResult::kNoObject, 0, 0, {}},
    {"Junk", "junk", std::string("\x00\xff\xfe<<<>>>&&&", 12), PageResult::kNoObject, 0, 0, {}},
    {"Empty", "empty", "", PageResult::kNotHtml, 0, 0, {}},
    {"TooLarge", "too large", "<object>" + std::string(kMaxPageBytes, ' ') + "</object>", PageResult::kTooLarge, 0, 0, {}},
};

// The last argument names each test by its id, as in Pages/PageReader.ReadsTheFirstObject/Tidy,
// where the default would be a bare index.
INSTANTIATE_TEST_SUITE_P(Pages, PageReader, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.id); });

TEST(PageReaderCaps, ManyAndLongParamsAreCapped) {
  // One character over the cap: the param is dropped whole, not cut short, and takes no place in
  // the count.
  std::string page = "<object><param name=long value=\"" + std::string(kMaxParamChars + 1, 'v') + "\">";
  for (size_t i = 0; i < kMaxPageParams + 10; ++i) page += "<param name=p" + std::to_string(i) + " value=1>";
  page += "</object>";
  PageObject object;
  ASSERT_EQ(PageResult::kOk, ReadPage(page, &object));
  // Must stop the test on a mismatch, as front() on an empty vector is undefined.
  ASSERT_EQ(kMaxPageParams, object.params.size());
  EXPECT_EQ("p0", object.params.front().first);  // the over-long one left out
}

TEST(PageReaderCaps, NestingIsFollowedWithinTheParsersDepth) {
  // The divs and the object are left unclosed, so the depth is reached by opening tags alone and
  // the parser has to supply the ends.
  const auto nested = [](int depth) {
    std::string page;
    for (int i = 0; i < depth; ++i) page += "<div>";
    return page + "<object width=200 height=150><param name=Mute value=true></object>";
  };
  PageObject object;
  ASSERT_EQ(PageResult::kOk, ReadPage(nested(200), &object));
  EXPECT_EQ(200, object.width);
  // Deeper than the parser goes: refused, not followed without bound.
  EXPECT_NE(PageResult::kOk, ReadPage(nested(100000), &object));
  // The same object was filled by the 200-deep page before, so this also shows that a refused page
  // clears the earlier params.
  EXPECT_TRUE(object.params.empty());
}

// Sides from 16 to 8192 count, both ends included; 0 stands for no usable size.
TEST(PageSide, ReadsWholePixelCounts) {
  // Spaces are dropped around the number but not within it, so " 480px " is 480 and "4 80" is 0.
  // "9999999999" does not fit a 32-bit int and must give 0, not a wrapped value; "480.5" is
  // refused, not rounded.
  const std::pair<const char*, int> cases[] = {{"480", 480}, {" 480px ", 480}, {"480PX", 480}, {"16", 16},
                                              {"8192", 8192}, {"15", 0},      {"8193", 0},     {"50%", 0},
                                              {"", 0},        {"px", 0},      {"4 80", 0},     {"9999999999", 0},
                                              {"-5", 0},      {"480.5", 0}};
  for (const auto& [text, side] : cases) EXPECT_EQ(side, PageSide(text)) << "\"" << text << "\"";
}

}  // namespace
