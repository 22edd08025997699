/*
 * Drives the control the way a page does, through dispatch calls, against a loopback server that
 * supplies the list, the installer and its signature. The constructor serves a default update,
 * Make builds the control with the page as its event sink, and Call or CallExit invokes it. The
 * worker hands its events and dialogs to the test's thread, so a test has to pump messages for a
 * run to get on. Results are read from the recorded events, the server's request log and the
 * temporary folder, where a started installer leaves a ".ran" mark.
 */
#include "borrix/borrixctrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "borrix/tests/testsupport.h"
#include "platform/inet/tests/loopbackhttpserver.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "shared/pooled.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;
using Response = CLoopbackHttpServer::Response;
using Clock = std::chrono::steady_clock;

// Upper bound of the polling loops: a worker that hangs becomes a failed check instead of a hung
// run. The loops return as soon as their condition holds, so a passing test does not wait this
// long.
constexpr auto kLimit = std::chrono::seconds(30);

// The page: records the events; answers OnLive with `goOn`.
struct Page : IQKControlEventSink {
  struct Event {
    DISPID id;
    bool flag;          // OnCheck's argument
    std::wstring path;  // OnLive's
  };
  HRESULT OnControlEvent(DISPID id, DISPPARAMS* p) override {
    Event e{id, false, L""};
    if (id == DISPID_ONCHECK && p->cArgs == 1 && p->rgvarg[0].vt == VT_BOOL) e.flag = p->rgvarg[0].boolVal != 0;
    // Automation stores arguments last first: rgvarg[1] is the path and rgvarg[0] the continue
    // flag, passed by reference so that the value written here goes back to the control.
    if (id == DISPID_ONLIVE && p->cArgs == 2) {
      e.path = p->rgvarg[1].bstrVal;
      EXPECT_EQ(VARIANT_TRUE, *p->rgvarg[0].pboolVal);  // preset
      *p->rgvarg[0].pboolVal = goOn ? VARIANT_TRUE : VARIANT_FALSE;
    }
    events.push_back(e);
    // Runs inside the handler, before it returns to the control, so a test can call the control
    // while the worker still waits for this event.
    if (onEvent) onEvent(e);
    return S_OK;
  }
  std::vector<Event> events;
  bool goOn = true;
  std::function<void(const Event&)> onEvent;
};

// The installer is a process of its own that the control does not wait for, so its mark can appear
// after the worker has ended; hence the polling.
bool AppearsWithin(const std::string& path) {
  const auto end = Clock::now() + kLimit;
  while (Clock::now() < end) {
    if (borrixtest::FileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class BorrixCtrlTest : public ::testing::Test {
 protected:
  // The default is newer than the "1.0" the tests pass as installed, is to be run, and is not
  // mandatory.
  BorrixCtrlTest() {
    ServeInstaller();
    ServeList("1.1", "true", "false");
  }
  // Observers capture locals of the test body by reference, so the observer is dropped before
  // Close. ctrl is null when a test has moved it away.
  ~BorrixCtrlTest() override {
    dialogtest::SetModalObserver(nullptr);
    if (ctrl) ctrl->Close();
  }

  // The update offered: leaves a mark beside its kept file when it runs (it
  // is started from its open file, so it does not learn its own path).
  std::string Installer() const { return "#!/bin/sh\necho started > '" + Installed() + ".ran'\n"; }

  // The signed identity must equal the product, version and file name the list gives, or the
  // verification fails. A test that wants version 1.2 installed, say, would need a new signature
  // as well as a new list.
  void ServeInstaller() {
    const std::string kInstaller = Installer();
    Response file;
    file.body = kInstaller;
    server.Set("/files/setup.sh", file);
    Response sig;
    sig.body = borrixtest::SignUpdate(kInstaller, UpdateIdentity{L"P", L"1.1", L"setup.sh"});
    server.Set("/files/setup.sh.sig", sig);
  }

  // One product with one mirror: the random pick is taken modulo 1, so index 0 is used whatever
  // the random number is.
  static std::string List(const std::string& version, const std::string& isRun, const std::string& mustD,
                          const std::string& url) {
    return "<?xml version=\"1.0\"?><ZEPTRAProductions><ZEPTRAProduction><ProductID>P</ProductID><Version>" + version +
           "</Version><Description>Fixes</Description><DownloadLists><URL>" + url +
           "</URL></DownloadLists><FileName>setup.sh</FileName><IsRun>" + isRun + "</IsRun><MustD>" + mustD +
           "</MustD></ZEPTRAProduction></ZEPTRAProductions>";
  }

  // Replaces what the list's address answers from the next request on. A stalling mode keeps the
  // worker waiting in its read, which lets a test act in the middle of a download.
  void ServeList(const std::string& version, const std::string& isRun, const std::string& mustD,
                 Response::Mode mode = Response::kNormal) {
    Response list;
    list.body = List(version, isRun, mustD, server.Url("/files/setup.sh"));
    list.mode = mode;
    server.Set("/Tellix/Update/LiveUpdate.xml", list);
  }

  // Tests with several rounds call this again after Close. The page, server and folder stay the
  // same, so events, requests and files add up from round to round unless the test clears or
  // subtracts them.
  void Make(std::vector<std::wstring> listUrls = {}) {
    BorrixCtrlOptions o;
    o.listUrls =
        listUrls.empty() ? std::vector<std::wstring>{Wide(server.Url("/Tellix/Update/LiveUpdate.xml"))} : listUrls;
    o.policy = borrixtest::TestPolicy();
    o.downloadFolder = dir.Folder();
    ctrl = CreatePooled<CBorrixCtrl>(o);
    ASSERT_EQ(S_OK, ctrl->Advise(&page, &cookie));
  }

  // The page's call through the dispatch interface.
  bool Call(DISPID id, const wchar_t* product, const wchar_t* version, bool isLive) {
    // Filled last argument first: args[2] is the product, args[1] the version, args[0] the flag.
    // The flag means "ask before installing" for WMLive and "show the notice" for WMCheckVersion.
    VARIANT args[3];
    for (VARIANT& a : args) VariantInit(&a);
    args[2].vt = VT_BSTR;
    args[2].bstrVal = SysAllocString(product);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(version);
    args[0].vt = VT_BOOL;
    args[0].boolVal = isLive ? VARIANT_TRUE : VARIANT_FALSE;
    DISPPARAMS p{args, nullptr, 3, 0};
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = ctrl->Invoke(id, DISPATCH_METHOD, &p, &r);
    // The caller owns the argument strings, so they are freed here, after the call has returned.
    for (VARIANT& a : args) VariantClear(&a);
    EXPECT_EQ(S_OK, hr);
    // A refused call still gives S_OK and says no through its result, so the two are checked
    // apart. A result left empty counts as false.
    return r.vt == VT_BOOL && r.boolVal == VARIANT_TRUE;
  }
  bool CallExit() {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(S_OK, ctrl->Invoke(DISPID_EXIT, DISPATCH_METHOD, nullptr, &r));
    return r.vt == VT_BOOL && r.boolVal == VARIANT_TRUE;
  }

  // Runs the page's message loop until the worker has ended.
  bool RunUntilWorkerEnds() {
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end) {
      platform::ui::test::Pump();
      if (!ctrl->IsWorkerRunning()) {
        // The worker may have posted a message after the first Pump and ended before the check;
        // this second Pump delivers it, so that no event is missed.
        platform::ui::test::Pump();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Waits (pumping) until the server has seen `count` requests.
  bool ServerSaw(size_t count) {
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end) {
      // The log covers the whole test, so `count` is a total, not the number of requests since the
      // last call.
      if (server.Requests().size() >= count) return true;
      platform::ui::test::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  size_t Count(DISPID id) const {
    size_t n = 0;
    for (const auto& e : page.events) n += e.id == id ? 1 : 0;
    return n;
  }

  // The download reaches this name by a rename after its signature has held, so a missing file
  // shows that nothing was kept.
  std::string Installed() const { return dir.File("Updates/setup.sh"); }

  // Members are destroyed in reverse order: ctrl goes first, while the page, folder and server it
  // was given still exist.
  CLoopbackHttpServer server;
  TempDir dir;
  Page page;
  DWORD cookie = 0;
  CQKPtr<CBorrixCtrl> ctrl;
};

TEST_F(BorrixCtrlTest, NamesOfTheInterface) {
  Make();
  // Methods and events are numbered separately, so WMLive and OnLive are both 1. The lower-case
  // "wmcheckversion" shows that the lookup ignores case.
  struct Case {
    const wchar_t* name;
    DISPID id;
  } cases[] = {{L"WMLive", 1}, {L"wmcheckversion", 2}, {L"Exit", 3}, {L"OnLive", 1}, {L"OnCheck", 2}};
  for (const auto& c : cases) {
    DISPID id = 0;
    EXPECT_EQ(S_OK, ctrl->GetIDOfName(c.name, &id));
    EXPECT_EQ(c.id, id);
  }
  EXPECT_TRUE(CallExit());  // nothing running: still TRUE
  EXPECT_TRUE(page.events.empty());
}

TEST_F(BorrixCtrlTest, CheckWithNewerVersionRaisesOnCheckAndShowsTheNotice) {
  Make();
  // Check mode with the flag set and MustD false: the run ends with the notice and does not go on
  // to DownloadAndRun.
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", true));
  ASSERT_TRUE(RunUntilWorkerEnds());
  ASSERT_EQ(1u, page.events.size());
  EXPECT_EQ(DISPID_ONCHECK, page.events[0].id);
  EXPECT_TRUE(page.events[0].flag);
  CUpdateRecommendedDlg& notice = ctrl->Notice();
  EXPECT_TRUE(notice.IsShown());
  EXPECT_EQ(L"P", notice.ItemText(IDC_PRODUCT_NAME));
  EXPECT_EQ(L"1.1", notice.ItemText(IDC_VERSION));
  EXPECT_EQ(L"Fixes", notice.ItemText(IDC_DESCRIPTION));
  EXPECT_EQ(Wide(server.Url("/files/setup.sh")), notice.Link().URL());
  EXPECT_EQ(1u, server.Requests().size());  // the list only: nothing downloaded
  EXPECT_EQ("/Tellix/Update/LiveUpdate.xml?ProductID=P", server.Requests()[0].target);
  EXPECT_FALSE(borrixtest::FileExists(Installed()));
  // The notice sits 30 px from the desktop's right and bottom edges and
  // hides on a click.
  RECT desk{}, r{};
  GetClientRect(GetDesktopWindow(), &desk);
  GetWindowRect(notice.Hwnd(), &r);
  // The desktop's client area starts at 0, so its right and bottom are its size: on 1920 by 1080
  // the notice ends at 1890 and 1050.
  EXPECT_EQ(desk.right - 30, r.right);
  EXPECT_EQ(desk.bottom - 30, r.bottom);
  platform::ui::test::ClickIn(notice.Hwnd(), 5, 5);
  platform::ui::test::Pump();
  EXPECT_FALSE(notice.IsShown());
}

TEST_F(BorrixCtrlTest, WhatACheckDoesByVersionAndFlags) {
  // The notice needs both a newer version and the flag: the first two rows lack the one, the third
  // the other.
  struct Case {
    const char* what;
    std::string version;
    bool notify;
    bool newer;
    bool notice;
  } cases[] = {
      {"same version", "1.0", true, false, false},
      {"older version", "0.9", true, false, false},
      {"newer without notice", "1.1", false, true, false},
  };
  for (const auto& c : cases) {
    ServeList(c.version, "true", "false");
    Make();
    page.events.clear();
    const size_t before = server.Requests().size();
    ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", c.notify)) << c.what;
    ASSERT_TRUE(RunUntilWorkerEnds()) << c.what;
    ASSERT_EQ(1u, page.events.size()) << c.what;
    EXPECT_EQ(c.newer, page.events[0].flag) << c.what;
    EXPECT_EQ(c.notice, ctrl->Notice().IsShown()) << c.what;
    // One more request per round, the list itself: MustD is false, so a newer version is reported
    // but not fetched.
    EXPECT_EQ(before + 1, server.Requests().size()) << c.what;
    ctrl->Close();
  }
}

TEST_F(BorrixCtrlTest, LiveDownloadsRaisesOnLiveAndStartsWithoutAsking) {
  Make();
  bool asked = false;
  // Notes a modal dialog if one opens. With the flag false in live mode, RunInstaller goes to the
  // start without AskToInstall.
  dialogtest::SetModalObserver([&](HWND) { asked = true; });
  ASSERT_TRUE(Call(DISPID_WMLIVE, L"P", L"1.0", false));
  ASSERT_TRUE(RunUntilWorkerEnds());
  ASSERT_EQ(2u, page.events.size());
  EXPECT_EQ(DISPID_ONCHECK, page.events[0].id);
  EXPECT_EQ(DISPID_ONLIVE, page.events[1].id);
  EXPECT_EQ(Wide(Installed()), page.events[1].path);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(AppearsWithin(Installed() + ".ran"));
}

TEST_F(BorrixCtrlTest, CheckWithMustDDownloadsAsLiveWould) {
  ServeList("1.1", "true", "true");
  Make();
  // The flag stays false because RunInstaller also asks in check mode when the notice is wanted,
  // and nobody here would answer the prompt.
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", false));
  ASSERT_TRUE(RunUntilWorkerEnds());
  ASSERT_EQ(2u, page.events.size());
  EXPECT_EQ(DISPID_ONLIVE, page.events[1].id);
  EXPECT_FALSE(ctrl->Notice().IsShown());
  EXPECT_TRUE(AppearsWithin(Installed() + ".ran"));
}

TEST_F(BorrixCtrlTest, ThePagesVetoKeepsTheFileUnstarted) {
  Make();
  page.goOn = false;
  ASSERT_TRUE(Call(DISPID_WMLIVE, L"P", L"1.0", false));
  ASSERT_TRUE(RunUntilWorkerEnds());
  EXPECT_EQ(1u, Count(DISPID_ONLIVE));
  // OnLive is raised after the verified file got its final name, so a veto prevents the start but
  // does not undo the download.
  EXPECT_EQ(Installer(), borrixtest::ReadFile(Installed()));  // the file stays
  // Absence cannot be polled for: the pause gives an installer started by mistake time to leave
  // its mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(borrixtest::FileExists(Installed() + ".ran"));
}

TEST_F(BorrixCtrlTest, ThePromptDecidesWhenAsked) {
  struct Case {
    int button;
    bool started;
  } cases[] = {{IDCANCEL, false}, {IDOK, true}};
  // The order matters: both rounds share the folder, and the mark left by the OK round would fail
  // the Cancel round if that came second.
  for (const auto& c : cases) {
    Make();
    std::wstring shownPath, shownVersion, shownProduct;
    // Reads the open prompt and then clicks the button under test; unanswered, the prompt would
    // keep the worker waiting. It is set anew in each round because it captures that round's
    // strings.
    dialogtest::SetModalObserver([&](HWND dialog) {
      wchar_t text[512] = {};
      GetWindowTextW(GetDlgItem(dialog, IDC_INSTALL_FILE), text, 512);
      shownPath = text;
      GetWindowTextW(GetDlgItem(dialog, IDC_VERSION), text, 512);
      shownVersion = text;
      GetWindowTextW(GetDlgItem(dialog, IDC_PRODUCT_NAME), text, 512);
      shownProduct = text;
      platform::ui::test::ClickIn(GetDlgItem(dialog, c.button), 5, 5);
    });
    ASSERT_TRUE(Call(DISPID_WMLIVE, L"P", L"1.0", true));
    ASSERT_TRUE(RunUntilWorkerEnds());
    EXPECT_EQ(Wide(Installed()), shownPath);
    EXPECT_EQ(L"1.1", shownVersion);
    EXPECT_EQ(L"P", shownProduct);
    if (c.started) {
      EXPECT_TRUE(AppearsWithin(Installed() + ".ran"));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(borrixtest::FileExists(Installed() + ".ran"));
    }
    ctrl->Close();
  }
}

TEST_F(BorrixCtrlTest, ExitWhileTheListStallsEndsWithoutEvents) {
  ServeList("1.1", "true", "false", Response::kStallAfterHeaders);
  Make();
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", true));
  // Makes sure that the download is under way, so that Exit has to break a waiting read and not
  // merely stop a worker that has yet to connect.
  ASSERT_TRUE(ServerSaw(1));
  // The read that waits for the silent server ends at once.
  const auto start = Clock::now();
  EXPECT_TRUE(CallExit());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(ctrl->IsWorkerRunning());
  // Delivers whatever the worker may have left in the queue, so the check below also covers late
  // events.
  platform::ui::test::Pump();
  EXPECT_TRUE(page.events.empty());
}

TEST_F(BorrixCtrlTest, ExitWhileTheWorkerWaitsForThePageRaisesNothingMore) {
  Make();
  ASSERT_TRUE(Call(DISPID_WMLIVE, L"P", L"1.0", false));
  // No message loop: the worker's OnCheck waits; then the page stops it.
  const auto end = Clock::now() + kLimit;
  while (server.Requests().size() < 1 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The loop above does not use ServerSaw, which pumps and would deliver OnCheck. The pause lets
  // the worker read the list and reach its wait for this thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Exit is called on the very thread the worker waits for, so it has to end that wait; otherwise
  // each would wait for the other.
  EXPECT_TRUE(CallExit());
  EXPECT_FALSE(ctrl->IsWorkerRunning());
  platform::ui::test::Pump();
  EXPECT_TRUE(page.events.empty());
  EXPECT_FALSE(borrixtest::FileExists(Installed() + ".ran"));
}

TEST_F(BorrixCtrlTest, ExitWhileThePromptIsOpenClosesItAndStartsNothing) {
  Make();
  std::atomic<bool> shown{false};
  dialogtest::SetModalObserver([&](HWND) { shown = true; });  // nobody answers
  ASSERT_TRUE(Call(DISPID_WMLIVE, L"P", L"1.0", true));
  const auto end = Clock::now() + kLimit;
  while (!shown && Clock::now() < end) {
    platform::ui::test::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(shown);
  // OnCheck and OnLive come before the prompt and are already recorded, so the test compares
  // counts instead of expecting an empty list.
  const size_t events = page.events.size();
  EXPECT_TRUE(CallExit());
  EXPECT_FALSE(ctrl->IsWorkerRunning());
  platform::ui::test::Pump();
  EXPECT_EQ(events, page.events.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(borrixtest::FileExists(Installed() + ".ran"));
}

TEST_F(BorrixCtrlTest, ASecondCallEndsTheFirstWorker) {
  ServeList("1.1", "true", "false", Response::kStallAfterHeaders);
  Make();
  ASSERT_TRUE(Call(DISPID_WMLIVE, L"P", L"1.0", false));
  ASSERT_TRUE(ServerSaw(1));
  // The first request keeps hanging on the old answer; the second run gets this one. Version 1.0
  // is not newer, so a FALSE flag marks the second run's event, where the first run's list offered
  // 1.1.
  ServeList("1.0", "true", "false");
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", false));
  ASSERT_TRUE(RunUntilWorkerEnds());
  ASSERT_EQ(1u, page.events.size());  // only the second run's
  EXPECT_EQ(DISPID_ONCHECK, page.events[0].id);
  EXPECT_FALSE(page.events[0].flag);
}

TEST_F(BorrixCtrlTest, AnUnreachableListServerRaisesNothing) {
  // Nothing is expected to listen on port 1, so the connection fails. A list that cannot be
  // fetched ends the run before OnCheck, unlike one that arrives but is unusable.
  Make({L"http://127.0.0.1:1/Tellix/Update/LiveUpdate.xml"});
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", true));
  ASSERT_TRUE(RunUntilWorkerEnds());
  EXPECT_TRUE(page.events.empty());
  EXPECT_FALSE(ctrl->Notice().IsShown());
}

TEST_F(BorrixCtrlTest, MalformedListsAreNoUpdate) {
  const std::string good = server.Url("/files/setup.sh");
  // Each body arrives but offers no update: empty, not XML, another root, another product, or
  // version 9.9 without a URL. The cut at 120 characters falls after "Fix" in the description, so
  // product P and version 1.1 are there but the document is not well formed.
  const std::string cases[] = {
      "",
      "not xml at all",
      "<?xml version=\"1.0\"?><Other/>",
      "<ZEPTRAProductions><ZEPTRAProduction><ProductID>Q</ProductID><Version>9</Version></ZEPTRAProduction>"
      "</ZEPTRAProductions>",
      "<ZEPTRAProductions><ZEPTRAProduction><ProductID>P</ProductID><Version>9.9</Version><DownloadLists/>"
      "<FileName>setup.sh</FileName><IsRun>true</IsRun></ZEPTRAProduction></ZEPTRAProductions>",
      List("1.1", "true", "true", good).substr(0, 120),
      std::string(4096, '<'),
  };
  for (const auto& body : cases) {
    Response list;
    list.body = body;
    server.Set("/Tellix/Update/LiveUpdate.xml", list);
    Make();
    // Live mode, so that a list wrongly taken as newer would go on to a download and show up in
    // the events or the folder.
    ASSERT_TRUE(Call(DISPID_WMLIVE, L"P", L"1.0", false)) << body;
    ASSERT_TRUE(RunUntilWorkerEnds()) << body;
    ASSERT_EQ(1u, page.events.size()) << body;
    EXPECT_EQ(DISPID_ONCHECK, page.events[0].id) << body;
    EXPECT_FALSE(page.events[0].flag) << body;
    page.events.clear();
    ctrl->Close();
  }
  EXPECT_FALSE(borrixtest::FileExists(Installed()));
}

TEST_F(BorrixCtrlTest, AProductIdThatIsNotAFileNameFetchesNothing) {
  Make();
  // The call itself succeeds; the worker then stops at ListFilePath, before a request is made or
  // OnCheck raised.
  for (const wchar_t* id : {L"../P", L"", L"a/b", L".."}) {
    ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, id, L"1.0", true));
    ASSERT_TRUE(RunUntilWorkerEnds());
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(page.events.empty());
}

TEST_F(BorrixCtrlTest, CallsFromTheControlsOwnHandlersDoNotHang) {
  Make();
  // Starts as true, so that false afterwards proves both that the handler ran and that the nested
  // call was refused.
  bool nested = true;
  page.onEvent = [&](const Page::Event& e) {
    if (e.id != DISPID_ONCHECK) return;
    nested = Call(DISPID_WMLIVE, L"P", L"1.0", false);  // the worker waits for this handler
    EXPECT_TRUE(CallExit());
  };
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", false));
  ASSERT_TRUE(RunUntilWorkerEnds());
  EXPECT_FALSE(nested);
  EXPECT_EQ(1u, page.events.size());  // stopped: no OnLive, no second run
  // Without this, the OnCheck of the next run would call Exit again.
  page.onEvent = nullptr;
  EXPECT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", false));  // usable again
  ASSERT_TRUE(RunUntilWorkerEnds());
  EXPECT_EQ(2u, page.events.size());
}

TEST_F(BorrixCtrlTest, ClosingOrReleasingWithAWorkerRunningEndsIt) {
  ServeList("1.1", "true", "false", Response::kStallAfterHeaders);
  Make();
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", true));
  ASSERT_TRUE(ServerSaw(1));
  EXPECT_EQ(S_OK, ctrl->Close());
  EXPECT_FALSE(ctrl->IsWorkerRunning());
  VARIANT r;
  VariantInit(&r);
  // Invoked directly because CallExit expects S_OK, which a closed control no longer gives.
  EXPECT_EQ(E_UNEXPECTED, ctrl->Invoke(DISPID_EXIT, DISPATCH_METHOD, nullptr, &r));
  // Released while running, on another thread: the worker is refused and ended.
  Make();
  ASSERT_TRUE(Call(DISPID_WMCHECKVERSION, L"P", L"1.0", true));
  // The request from before Close still counts, so the second control's own request is number 2.
  ASSERT_TRUE(ServerSaw(2));
  // The move leaves the fixture's pointer null, so the reference is dropped on the other thread
  // and the destructor has nothing to close. The join makes sure that the release is over before
  // the events are checked.
  std::thread other([c = std::move(ctrl)]() mutable { c = nullptr; });
  other.join();
  EXPECT_TRUE(page.events.empty());
}

}  // namespace
