/*
 * Checks CPlayStateTracker by feeding it hand-made mpv events and comparing the notices it appends
 * to a vector. No mpv core runs: Plain, Reply, Flag and End build the events, and the last two
 * also own the data their events point to. Most checks first bring a tracker to a known state with
 * start, loaded and restart events, clear the vector, then send the event in question. Covered are
 * the normal course of a stream, failed requests, replies of earlier plays, a core that shut down,
 * and the answer that sets the state right after lost events.
 */
#include "platform/wmp/playstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/log.h"

namespace {

using namespace platform::wmp;

mpv_event Plain(mpv_event_id id) {
  mpv_event e{};
  e.event_id = id;
  return e;
}

// One step of a run: an event and the states told after it (-1: none).
struct Step {
  mpv_event event;
  long told;
};

// A flag property and the storage its events point into: event to property, property to value. The
// Flag must therefore outlive its events, and a copied Flag would still point at the value of the
// one it was copied from.
struct Flag {
  explicit Flag(int v) : value(v) {
    property.name = "";
    property.format = MPV_FORMAT_FLAG;
    property.data = &value;
  }
  // The observed property is told by the id in reply_userdata, so one Flag can stand for pause,
  // cache waiting or idle, depending on the id given.
  mpv_event For(uint64_t id) {
    mpv_event e = Plain(MPV_EVENT_PROPERTY_CHANGE);
    e.reply_userdata = id;
    e.data = &property;
    return e;
  }
  int value;
  mpv_event_property property{};
};

// The end-of-file counterpart of Flag: the events share this object's data, so it has to live
// until the tracker has taken them. The error only matters with the ERROR reason.
struct End {
  explicit End(mpv_end_file_reason reason, int error = 0) {
    data.reason = reason;
    data.error = error;
  }
  mpv_event Event() {
    mpv_event e = Plain(MPV_EVENT_END_FILE);
    e.data = &data;
    return e;
  }
  mpv_event_end_file data{};
};

// Runs the events through one tracker and keeps the told states in order. Error notices are
// dropped here, so a case with an empty list proves only that no state was told.
std::vector<long> RunEvents(CPlayStateTracker& t, const std::vector<mpv_event>& events) {
  std::vector<Notice> out;
  for (const mpv_event& e : events) t.OnEvent(e, &out);
  std::vector<long> states;
  for (const Notice& n : out) {
    if (n.kind == Notice::kState) states.push_back(n.state);
  }
  return states;
}

// In the waiting case six events give five states: once the cache wait has begun, the restart and
// the end of the wait together tell Playing once, not twice. A resume gives Playing even though no
// restart event came before it.
TEST(PlayState, FollowsAStreamFromOpeningToItsEnd) {
  Flag waiting(1), flowing(0), paused(1), resumed(0), other(1);
  End eof(MPV_END_FILE_REASON_EOF), stop(MPV_END_FILE_REASON_STOP);
  struct Case {
    const char* name;
    std::vector<mpv_event> events;
    std::vector<long> states;
  } cases[] = {
      {"plays", {Plain(MPV_EVENT_START_FILE), Plain(MPV_EVENT_FILE_LOADED), Plain(MPV_EVENT_PLAYBACK_RESTART)},
       {kStateTransitioning, kStateBuffering, kStatePlaying}},
      {"waits for data and goes on",
       {Plain(MPV_EVENT_START_FILE), Plain(MPV_EVENT_FILE_LOADED), Plain(MPV_EVENT_PLAYBACK_RESTART),
        waiting.For(kPausedForCacheId), Plain(MPV_EVENT_PLAYBACK_RESTART), flowing.For(kPausedForCacheId)},
       {kStateTransitioning, kStateBuffering, kStatePlaying, kStateBuffering, kStatePlaying}},
      {"ends", {Plain(MPV_EVENT_START_FILE), Plain(MPV_EVENT_FILE_LOADED), eof.Event()},
       {kStateTransitioning, kStateBuffering, kStateMediaEnded}},
      {"stopped while opening", {Plain(MPV_EVENT_START_FILE), stop.Event()}, {kStateTransitioning, kStateStopped}},
      {"cache news before the file is open are kept quiet", {waiting.For(kPausedForCacheId)}, {}},
      {"a restart before the file is open is kept quiet", {Plain(MPV_EVENT_PLAYBACK_RESTART)}, {}},
      {"paused and resumed",
       {Plain(MPV_EVENT_START_FILE), Plain(MPV_EVENT_FILE_LOADED), paused.For(kPauseId), resumed.For(kPauseId)},
       {kStateTransitioning, kStateBuffering, kStatePaused, kStatePlaying}},
      {"other properties and events", {other.For(99), Plain(MPV_EVENT_IDLE), Plain(MPV_EVENT_SHUTDOWN)}, {}},
  };
  for (Case& c : cases) {
    // A new tracker for each case, since it remembers the file, pause and cache flags between
    // events.
    CPlayStateTracker t;
    EXPECT_EQ(c.states, RunEvents(t, c.events)) << c.name;
  }
}

// The start event tells Transitioning as out[0]; the failed end then adds two notices, the error
// first and Ready after it.
TEST(PlayState, AnErrorIsToldWithItsReasonThenReady) {
  End failed(MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
  CPlayStateTracker t;
  std::vector<Notice> out;
  t.OnEvent(Plain(MPV_EVENT_START_FILE), &out);
  t.OnEvent(failed.Event(), &out);
  // Stops the test here if a notice is missing, as the lines below index into the vector.
  ASSERT_EQ(3u, out.size());
  EXPECT_EQ(Notice::kError, out[1].kind);
  EXPECT_EQ(MpvErrorCode(MPV_ERROR_LOADING_FAILED), out[1].code);
  EXPECT_LT(out[1].code, 0);
  EXPECT_EQ(L"loading failed", out[1].text);
  EXPECT_EQ(kStateReady, out[2].state);
  EXPECT_EQ(kStateReady, t.State());
}

// Plain leaves the event's data null, so the tracker has to check the pointer before reading an
// end reason from it.
TEST(PlayState, AnEndWithoutDataIsIgnored) {
  CPlayStateTracker t;
  std::vector<Notice> out;
  t.OnEvent(Plain(MPV_EVENT_END_FILE), &out);
  EXPECT_TRUE(out.empty());
}

}  // namespace

namespace {

using namespace platform::wmp;

// The reply to an asynchronous request: reply_userdata names the request and an error of 0 means
// it succeeded.
mpv_event Reply(mpv_event_id id, uint64_t request, int error) {
  mpv_event e{};
  e.event_id = id;
  e.reply_userdata = request;
  e.error = error;
  return e;
}

// A failed load, stop or resume is told naming it; a failed volume, mute or
// scaling set is written to the log and the play goes on.
TEST(PlayState, AFailedRequestIsToldAsAnErrorNamingIt) {
  // The bare kRequest ids serve as reply ids here because NewPlay is not called on these trackers.
  // Request 0 matches none of the named ones and gets the general wording; the last two cases are
  // successes and leave no trace.
  struct Case {
    mpv_event event;
    const wchar_t* text;  // nullptr: nothing told
    const char* logged;   // nullptr: nothing logged
  } cases[] = {
      {Reply(MPV_EVENT_SET_PROPERTY_REPLY, kRequestVolume, MPV_ERROR_PROPERTY_UNAVAILABLE), nullptr,
       "Setting the volume failed: property unavailable"},
      {Reply(MPV_EVENT_SET_PROPERTY_REPLY, kRequestMute, MPV_ERROR_PROPERTY_ERROR), nullptr,
       "Muting failed: error accessing property"},
      {Reply(MPV_EVENT_SET_PROPERTY_REPLY, kRequestStretch, MPV_ERROR_PROPERTY_FORMAT), nullptr,
       "Scaling the picture failed: unsupported format for accessing property"},
      {Reply(MPV_EVENT_SET_PROPERTY_REPLY, kRequestResume, MPV_ERROR_PROPERTY_ERROR), L"Resuming failed: error accessing property", nullptr},
      {Reply(MPV_EVENT_COMMAND_REPLY, kRequestLoad, MPV_ERROR_COMMAND), L"Opening the stream failed: error running command", nullptr},
      {Reply(MPV_EVENT_COMMAND_REPLY, kRequestStop, MPV_ERROR_INVALID_PARAMETER), L"Stopping failed: invalid parameter", nullptr},
      {Reply(MPV_EVENT_COMMAND_REPLY, 0, MPV_ERROR_COMMAND), L"A player request failed: error running command", nullptr},
      {Reply(MPV_EVENT_SET_PROPERTY_REPLY, kRequestVolume, 0), nullptr, nullptr},
      {Reply(MPV_EVENT_COMMAND_REPLY, kRequestLoad, 0), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // Catches the log lines of this round. The level filter keeps lines below a warning out of the
    // comparison, and the source is put in front, giving for example "player: Muting failed: error
    // accessing property".
    platform::log::Sink old = platform::log::SetSinkForTests(
        [&lines](platform::log::Level level, const std::string& source, const std::string& text) {
          if (level >= platform::log::kWarning) lines.push_back(source + ": " + text);
        });
    CPlayStateTracker t;
    std::vector<Notice> out;
    // Brings the tracker to Playing first, so that a state wrongly changed by the failed request
    // would show.
    t.OnEvent(Plain(MPV_EVENT_START_FILE), &out);
    t.OnEvent(Plain(MPV_EVENT_FILE_LOADED), &out);
    t.OnEvent(Plain(MPV_EVENT_PLAYBACK_RESTART), &out);
    ASSERT_EQ(kStatePlaying, t.State());
    // Drops the notices of the opening, so the count below is of those the reply caused.
    out.clear();
    t.OnEvent(c.event, &out);
    // The lambda refers to this round's vector, which is gone when the round ends, so the old sink
    // goes back first.
    platform::log::SetSinkForTests(old);
    // Compares whole lists: an unexpected warning fails a case with nothing to log just as a
    // missing one fails the others.
    EXPECT_EQ(c.logged ? std::vector<std::string>{std::string("player: ") + c.logged} : std::vector<std::string>{},
              lines)
        << c.event.reply_userdata;
    EXPECT_EQ(kStatePlaying, t.State());  // a failed request alone changes no state
    if (!c.text) {
      EXPECT_TRUE(out.empty()) << c.event.reply_userdata;
      continue;
    }
    ASSERT_EQ(1u, out.size()) << c.event.reply_userdata;
    EXPECT_EQ(Notice::kError, out[0].kind);
    EXPECT_EQ(MpvErrorCode(c.event.error), out[0].code);
    EXPECT_EQ(c.text, out[0].text);
  }
}

// Replies carry the play they were asked in: once a new play begins, a late
// failure of an earlier load, stop or resume, or an earlier question's
// answer, is dropped; the current play's are told.
TEST(PlayState, RepliesOfAnEarlierPlayAreDropped) {
  CPlayStateTracker t;
  // These ids are taken before NewPlay, so they belong to the earlier play.
  const uint64_t firstLoad = t.ReplyId(kRequestLoad);
  const uint64_t firstStop = t.ReplyId(kRequestStop);
  const uint64_t firstResume = t.ReplyId(kRequestResume);
  const uint64_t firstResync = t.ReplyId(kRequestResync);
  t.NewPlay();
  const uint64_t load = t.ReplyId(kRequestLoad);
  EXPECT_NE(firstLoad, load);
  // The low byte of a reply id is the request itself; what tells two plays apart lies above it.
  EXPECT_EQ(static_cast<uint64_t>(kRequestLoad), load & 0xFF);
  std::vector<Notice> out;
  t.OnEvent(Plain(MPV_EVENT_START_FILE), &out);
  t.OnEvent(Plain(MPV_EVENT_FILE_LOADED), &out);
  t.OnEvent(Plain(MPV_EVENT_PLAYBACK_RESTART), &out);
  ASSERT_EQ(kStatePlaying, t.State());
  out.clear();
  t.OnEvent(Reply(MPV_EVENT_COMMAND_REPLY, firstLoad, MPV_ERROR_LOADING_FAILED), &out);
  t.OnEvent(Reply(MPV_EVENT_COMMAND_REPLY, firstStop, MPV_ERROR_COMMAND), &out);
  t.OnEvent(Reply(MPV_EVENT_SET_PROPERTY_REPLY, firstResume, MPV_ERROR_PROPERTY_ERROR), &out);
  // An idle answer of 1 would stop the play if it were accepted, as the end of this test shows, so
  // a stale one that slipped through would be seen in the state.
  Flag idle(1);
  // For builds a property change; only the event id has to be changed to make it a get reply,
  // since both carry an mpv_event_property.
  mpv_event staleAnswer = idle.For(firstResync);
  staleAnswer.event_id = MPV_EVENT_GET_PROPERTY_REPLY;
  t.OnEvent(staleAnswer, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(kStatePlaying, t.State());

  // The same failure as above, now with the current play's id, shows that the earlier one was
  // dropped for its play and not for its kind.
  t.OnEvent(Reply(MPV_EVENT_COMMAND_REPLY, load, MPV_ERROR_LOADING_FAILED), &out);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(L"Opening the stream failed: loading failed", out[0].text);
  // ReplyId is asked again here, after NewPlay, so the answer counts as the current play's and
  // idle ends the play.
  mpv_event answer = idle.For(t.ReplyId(kRequestResync));
  answer.event_id = MPV_EVENT_GET_PROPERTY_REPLY;
  t.OnEvent(answer, &out);
  EXPECT_EQ(kStateStopped, t.State());
}

// Two shutdown events must leave exactly two notices, one error and one Undefined state, so the
// second event adds nothing.
TEST(PlayState, ACoreThatShutDownIsToldOnceAndTakesNoMore) {
  CPlayStateTracker t;
  std::vector<Notice> out;
  t.OnEvent(Plain(MPV_EVENT_START_FILE), &out);
  t.OnEvent(Plain(MPV_EVENT_FILE_LOADED), &out);
  t.OnEvent(Plain(MPV_EVENT_PLAYBACK_RESTART), &out);
  out.clear();
  EXPECT_FALSE(t.ShutDown());
  t.OnEvent(Plain(MPV_EVENT_SHUTDOWN), &out);
  t.OnEvent(Plain(MPV_EVENT_SHUTDOWN), &out);
  EXPECT_TRUE(t.ShutDown());
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(Notice::kError, out[0].kind);
  EXPECT_EQ(PlayerEndedCode(), out[0].code);
  EXPECT_LT(out[0].code, 0);
  EXPECT_EQ(kStateUndefined, out[1].state);
}

// The answer is the idle flag: 1 means nothing is playing, 0 that a file is. With 0 the state also
// depends on the pause and cache flags, which the tracker remembers even when they arrive before
// it knows of an open file and tells no state for them.
TEST(PlayState, AfterLostEventsTheAnswerPutsTheStateRight) {
  Flag idle(1), busy(0), paused(1), waiting(1);
  // Takes the Flag by reference because the event returned points into it; a copy would be gone on
  // return.
  const auto answer = [](Flag& f) {
    mpv_event e = f.For(kRequestResync);
    e.event_id = MPV_EVENT_GET_PROPERTY_REPLY;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<mpv_event> events;
    std::vector<long> states;
  } cases[] = {
      {"the end was lost", {Plain(MPV_EVENT_START_FILE), Plain(MPV_EVENT_FILE_LOADED), answer(idle)},
       {kStateTransitioning, kStateBuffering, kStateStopped}},
      {"the opening was lost", {answer(busy)}, {kStatePlaying}},
      {"paused meanwhile", {paused.For(kPauseId), answer(busy)}, {kStatePaused}},
      {"waiting for data meanwhile", {waiting.For(kPausedForCacheId), answer(busy)}, {kStateBuffering}},
      {"idle and nothing was playing", {answer(idle)}, {}},
      {"another get's answer", {[&] { mpv_event e = answer(idle); e.reply_userdata = 99; return e; }()}, {}},
  };
  for (Case& c : cases) {
    CPlayStateTracker t;
    EXPECT_EQ(c.states, RunEvents(t, c.events)) << c.name;
  }
}

}  // namespace
