/*
 * Turns session states, error codes and player messages into the words on the status line and the
 * waiting page. The functions keep no state: the caller passes in what it knows and gets a
 * finished text back. Status and player error texts share one lead of channel name and title,
 * while kernel error texts share the cause lookup and the hexadecimal code.
 */
#include "zeptractrl/bar/statustext.h"

#include <cwchar>

#include "shared/playerrors.h"

namespace {

// The channel name and the program's title, those not empty, then " - ".
std::wstring Lead(const std::wstring& name, const std::wstring& title) {
  // "News" and "Noon" give "News Noon - ", an empty name with "Noon" gives "Noon - ", and two
  // empty strings give an empty lead.
  std::wstring lead = name;
  if (!title.empty()) lead += (lead.empty() ? L"" : L" ") + title;
  return lead.empty() ? lead : lead + L" - ";
}

// Pads to eight digits, so 5 becomes "0x00000005"; with the terminator that takes 11 of the 16
// characters.
std::wstring Hex(uint32_t code) {
  wchar_t text[16];
  std::swprintf(text, sizeof text / sizeof text[0], L"0x%08X", code);
  return text;
}

}  // namespace

std::wstring BuildStatusText(int32_t state, const std::wstring& name, const std::wstring& title, int32_t progress) {
  const std::wstring lead = Lead(name, title);
  switch (state) {
    case 1:
      return lead + L"Stopped";
    case 2:
      return lead + L"Connecting ...";
    case 3:
      return lead + L"Buffering (" + std::to_wstring(progress) + L"%)";
    case 4:
      return lead + L"Playing (" + std::to_wstring(progress) + L"%)";
    case 5:
      return lead + L"Stopping ....";
    // State 0 and unknown states drop the lead, unlike state 1.
    default:
      return L"Stopped";
  }
}

std::wstring BuildPlayerErrorText(const std::wstring& name, const std::wstring& title, const std::wstring& reason) {
  return Lead(name, title) + reason;
}

std::wstring PlayerErrorReason(const std::wstring& description) {
  constexpr size_t kMaxReason = 120;
  std::wstring reason;
  for (wchar_t c : description) {
    // The limit counts characters before trimming, so a description that begins with 120 spaces
    // ends up as the fallback text.
    if (reason.size() == kMaxReason) break;
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    reason.push_back(control ? L' ' : c);
  }
  const size_t first = reason.find_first_not_of(L' ');
  if (first == std::wstring::npos) return L"Cannot play the stream";
  const size_t last = reason.find_last_not_of(L' ');
  return reason.substr(first, last - first + 1);
}

std::wstring KernelErrorReason(uint32_t code) {
  const wchar_t* cause = PlayErrorCause(code);
  if (cause == nullptr) return L"Cannot play the channel (error " + Hex(code) + L")";
  return std::wstring(L"Cannot play the channel: ") + cause + L" (error " + Hex(code) + L")";
}

WaitingText KernelErrorWaitingText(uint32_t code) {
  const wchar_t* cause = PlayErrorCause(code);
  std::wstring hint = cause == nullptr ? std::wstring(L"The play ended") : std::wstring(cause);
  // A cause is worded for the middle of a sentence, so its first letter is raised here: "the
  // connection ..." becomes "The connection ...". Characters outside a to z stay as they are.
  hint[0] = static_cast<wchar_t>(hint[0] >= L'a' && hint[0] <= L'z' ? hint[0] - L'a' + L'A' : hint[0]);
  return {L"Cannot play the channel", hint + L" (error " + Hex(code) + L")."};
}

WaitingText AddressWaitingText(bool empty) {
  if (empty) return {L"No channel address given", L"Give the player a channel address (ZEPTRA://...) to watch."};
  return {L"The channel address is not valid", L"A channel address begins with ZEPTRA:// and names the channel."};
}

WaitingText BuildWaitingText(int32_t state, bool started, bool playing) {
  if (!started) return {L"Ready", L"The picture starts when a channel is played."};
  switch (state) {
    case 2:
      return {L"Connecting to the channel ...", L"The picture starts as soon as the channel answers."};
    case 3:
      return {L"Buffering ...", L"The picture starts as soon as enough of it has come."};
    case 4:
      return {L"Playing", L""};
    case 5:
      return {L"Stopping ...", L""};
    default:
      // State 0 with a play under way means that the session has not polled yet, so "Stopped"
      // would be wrong.
      if (state == 0 && playing)
        return {L"Connecting to the channel ...", L"The picture starts as soon as the channel answers."};
      return {L"Stopped", L"Press Play to watch the channel again."};
  }
}
