/*
 * Checks the wording of the bar's status line and of the waiting page with tables of input and
 * expected text. Session states 0 to 5 go through both BuildStatusText and BuildWaitingText, but
 * only the first shows names and progress and only the second looks at the started and playing
 * flags. Failures come in two ways: from the player as a description, which is tidied, and from
 * the kernel as a code, which is put into words.
 */
#include "zeptractrl/bar/statustext.h"

#include <gtest/gtest.h>

namespace {

// State 0 and the unknown -3 give a bare "Stopped", while 1 keeps the names. Name and title are
// joined by a blank, and " - " appears only if one of them is there. Progress shows in states 3
// and 4 alone: state 5 is given 37 and leaves it out.
TEST(StatusTextTest, TextForEachSessionState) {
  struct Case {
    int32_t state;
    const wchar_t* name;
    const wchar_t* title;
    int32_t progress;
    const wchar_t* text;
  } cases[] = {
      {0, L"News", L"Noon", 37, L"Stopped"},
      {1, L"News", L"Noon", 37, L"News Noon - Stopped"},
      {2, L"News", L"Noon", 0, L"News Noon - Connecting ..."},
      {3, L"News", L"Noon", 12, L"News Noon - Buffering (12%)"},
      {4, L"News", L"Noon", 37, L"News Noon - Playing (37%)"},
      {4, L"News", L"", 37, L"News - Playing (37%)"},
      {4, L"", L"Noon", 37, L"Noon - Playing (37%)"},
      {4, L"", L"", 100, L"Playing (100%)"},
      {2, L"", L"", 0, L"Connecting ..."},
      {5, L"News", L"Noon", 37, L"News Noon - Stopping ...."},
      {-3, L"News", L"Noon", 37, L"Stopped"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, BuildStatusText(c.state, c.name, c.title, c.progress)) << "state " << c.state;
}

TEST(StatusTextTest, PlayerErrorReasonIsOneBoundedLine) {
  // 120 characters is the limit: 122 go in below and the first 120 come out, with no mark of the
  // cut.
  const std::wstring longest(120, L'x');
  // Inner line breaks turn into blanks, outer ones are trimmed, and a blank description gets the
  // general reason. The literal is split after \x85 because the c of "codec" is a hex digit and
  // would be read as part of the escape.
  const struct {
    std::wstring description;
    std::wstring reason;
  } cases[] = {
      {L"", L"Cannot play the stream"},
      {L" \t\r\n ", L"Cannot play the stream"},
      {L"Failed to open", L"Failed to open"},
      {L"  no\nvideo\x85" L"codec  ", L"no video codec"},
      {longest + L"yz", longest},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reason, PlayerErrorReason(c.description)) << c.description.size();
  EXPECT_EQ(L"News Noon - Cannot play", BuildPlayerErrorText(L"News", L"Noon", L"Cannot play"));
  EXPECT_EQ(L"Cannot play", BuildPlayerErrorText(L"", L"", L"Cannot play"));
}

// The kernel's error codes are named by their cause, with the code.
TEST(StatusTextTest, KernelErrorsSayTheirCause) {
  // The last two codes have no cause of their own and get the general wording.
  const struct {
    uint32_t code;
    const wchar_t* reason;
    const wchar_t* hint;
  } cases[] = {
      {0x8A7E0001u, L"Cannot play the channel: the channel server cannot be reached or refuses (error 0x8A7E0001)",
       L"The channel server cannot be reached or refuses (error 0x8A7E0001)."},
      {0x8A7E0002u, L"Cannot play the channel: the channel was not found (error 0x8A7E0002)",
       L"The channel was not found (error 0x8A7E0002)."},
      {0x8A7E0003u, L"Cannot play the channel: the channel server's answer cannot be used (error 0x8A7E0003)",
       L"The channel server's answer cannot be used (error 0x8A7E0003)."},
      {0x8A7E0004u, L"Cannot play the channel: no party has the channel's media (error 0x8A7E0004)",
       L"No party has the channel's media (error 0x8A7E0004)."},
      {0x8A7E0005u, L"Cannot play the channel: the media cannot be set up (error 0x8A7E0005)",
       L"The media cannot be set up (error 0x8A7E0005)."},
      {0x8A7E0006u, L"Cannot play the channel: the connection to the channel was lost (error 0x8A7E0006)",
       L"The connection to the channel was lost (error 0x8A7E0006)."},
      {0xFFFFFFFFu, L"Cannot play the channel (error 0xFFFFFFFF)", L"The play ended (error 0xFFFFFFFF)."},
      {0x80004005u, L"Cannot play the channel (error 0x80004005)", L"The play ended (error 0x80004005)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reason, KernelErrorReason(c.code));
    // The page splits what the bar says in one line: the failure is the state, the cause is the
    // hint.
    const WaitingText page = KernelErrorWaitingText(c.code);
    EXPECT_EQ(L"Cannot play the channel", page.state);
    EXPECT_EQ(c.hint, page.hint);
  }
}

// The waiting page follows the session's state.
TEST(StatusTextTest, WaitingTextFollowsTheState) {
  // State 0 alone is not enough: without a start it is "Ready", while playing it is "Connecting to
  // the channel ...", and after the play it is "Stopped".
  const struct {
    int32_t state;
    bool started, playing;
    const wchar_t* text;
  } cases[] = {
      {0, false, false, L"Ready"},
      {0, true, true, L"Connecting to the channel ..."},
      {0, true, false, L"Stopped"},
      {1, true, false, L"Stopped"},
      {2, true, true, L"Connecting to the channel ..."},
      {3, true, true, L"Buffering ..."},
      {4, true, true, L"Playing"},
      {5, true, false, L"Stopping ..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, BuildWaitingText(c.state, c.started, c.playing).state) << "state " << c.state;
  EXPECT_EQ(L"No channel address given", AddressWaitingText(true).state);
  EXPECT_EQ(L"The channel address is not valid", AddressWaitingText(false).state);
}

}  // namespace
