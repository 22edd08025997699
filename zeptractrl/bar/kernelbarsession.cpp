/*
 * Adapts the kernel session to the interfaces the bar uses: calls go down to m_session, and the
 * session's sink callbacks come back up with the wrapper replaced by its view. m_views keeps one
 * view for a wrapper, so the bar sees the same pointer for the same channel until that wrapper is
 * superseded or the session is closed. Open installs the sinks before it opens the session; Close
 * silences the events, stops play and drops the views before it closes the session.
 */
#include "zeptractrl/bar/kernelbarsession.h"

namespace {

// Null text from a wrapper becomes an empty string, because a std::wstring must not be constructed
// from a null pointer.
std::wstring TextOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

std::wstring CBarChannelView::GetName() const { return TextOf(m_wrapper->GetName()); }

std::wstring CBarChannelView::GetId() const { return TextOf(m_wrapper->GetId()); }

ModeEndPoint CBarChannelView::GetEndPoint() const { return m_wrapper->GetEndPoint(); }

bool CBarChannelView::HasInformation() const { return m_wrapper->HasInformation(); }

std::wstring CBarChannelView::GetAttribute(const wchar_t* name) const {
  return TextOf(m_wrapper->GetAttribute(name));
}

std::vector<std::pair<std::wstring, std::wstring>> CBarChannelView::GetLinks() const {
  std::vector<std::pair<std::wstring, std::wstring>> links;
  const int32_t n = m_wrapper->GetLinkCount();
  for (int32_t i = 0; i < n; ++i) links.emplace_back(TextOf(m_wrapper->GetLinkKey(i)), TextOf(m_wrapper->GetLinkValue(i)));
  return links;
}

uint32_t CBarChannelView::GetClientCount() { return m_wrapper->GetClientCount(); }

int32_t CBarChannelView::GetCurrentProgram(BarProgram* entry) const {
  ProgramEntry current;
  // A null `entry` is passed on as null, so a caller can ask for the index alone; a negative index
  // leaves `*entry` as it was.
  const int32_t index = m_wrapper->GetCurrentProgram(entry ? &current : nullptr);
  if (entry && index >= 0) *entry = BarProgram{current.title, current.start};
  return index;
}

std::vector<BarProgram> CBarChannelView::GetPrograms() const {
  std::vector<BarProgram> programs;
  for (const ProgramEntry& e : m_wrapper->GetPrograms()) programs.push_back(BarProgram{e.title, e.start});
  return programs;
}

void CBarChannelView::StartAllQueries() { m_wrapper->StartAllQueries(); }

CKernelBarSession::CKernelBarSession(std::unique_ptr<IKernelModule> module) : m_session(std::move(module)) {}

CKernelBarSession::~CKernelBarSession() { Close(); }

bool CKernelBarSession::Open(const wchar_t* folder, IBarSessionEvents* events) {
  m_events = events;
  // The sinks are set before the session opens, so whatever it reports while opening already has a
  // receiver.
  m_session.SetPlayStateSink(this);
  m_session.SetChannelSink(this);
  m_session.SetLeaveSink(this);
  return m_session.Open(folder);
}

bool CKernelBarSession::Close() {
  // Both receivers are cleared before Stop, so what Stop reports no longer calls a bar that is
  // closing or going away. A later Open sets m_events again, but the leave events need another
  // SetLeaveEvents.
  m_events = nullptr;
  m_leaveEvents = nullptr;
  // The views' references go before the session gives the kernel back, so
  // every wrapper closes its kernel entity while the kernel still runs.
  m_session.Stop();
  m_views.clear();
  return m_session.Close();
}

IBarChannel* CKernelBarSession::View(CChannelWrapper* wrapper) {
  if (!wrapper) return nullptr;
  // operator[] adds an empty slot for an unknown wrapper and the next line fills it. The view's
  // reference keeps the wrapper alive, so its address cannot be reused by another wrapper while it
  // is a key here.
  auto& view = m_views[wrapper];
  if (!view) view = std::make_unique<CBarChannelView>(wrapper);
  return view.get();
}

IBarChannel* CKernelBarSession::OpenChannelUrl(const wchar_t* address) {
  return View(m_session.OpenChannelUrl(address));
}

bool CKernelBarSession::PlayChannel(IBarChannel* channel) {
  // The downcast is unchecked, so `channel` must be a view made by this class. Null stays null
  // through the cast and gives false.
  auto* view = static_cast<CBarChannelView*>(channel);
  return view && m_session.PlayChannel(view->Wrapper());
}

void CKernelBarSession::Stop() { m_session.Stop(); }

int32_t CKernelBarSession::GetState() const { return m_session.GetState(); }

int32_t CKernelBarSession::GetProgress() { return m_session.GetProgress(); }

IBarChannel* CKernelBarSession::GetCurrentChannel() { return View(m_session.GetCurrentChannel()); }

void CKernelBarSession::OnConnecting(CChannelWrapper* channel) {
  if (m_events) m_events->OnConnecting(View(channel));
}

void CKernelBarSession::OnPlaying(CChannelWrapper* channel, const std::wstring& url) {
  if (m_events) m_events->OnPlaying(View(channel), url);
}

void CKernelBarSession::OnError(CChannelWrapper* channel, uint32_t code) {
  if (m_events) m_events->OnError(View(channel), code);
}

void CKernelBarSession::OnStopped(CChannelWrapper* channel) {
  if (m_events) m_events->OnStopped(View(channel));
}

void CKernelBarSession::OnBuffering(CChannelWrapper* channel) {
  if (m_events) m_events->OnBuffering(View(channel));
}

bool CKernelBarSession::Stands(CChannelWrapper* wrapper) const {
  // Compares pointers, not ids: a superseded wrapper still has its id, but the session finds the
  // newer wrapper under it. A wrapper without an id does not stand either.
  const wchar_t* id = wrapper ? wrapper->GetId() : nullptr;
  return id && m_session.FindChannelById(id) == wrapper;
}

void CKernelBarSession::OnSuperseded(CChannelWrapper* channel, int32_t reserved) {
  if (!channel) return;
  auto it = m_views.find(channel);
  if (it == m_views.end()) return;  // never seen by the bar
  // The view goes after the bar heard of it; the wrapper reporting this
  // holds itself meanwhile.
  std::unique_ptr<CBarChannelView> view = std::move(it->second);
  // The entry is erased before the event goes out, so a handler that calls back into this session
  // finds a map that no longer holds the old view.
  m_views.erase(it);
  if (m_events) m_events->OnSuperseded(view.get(), reserved);
}

void CKernelBarSession::OnChannelInfo(CChannelWrapper* channel, int32_t result) {
  // Stands is asked before View, because View would make a new view for a superseded wrapper and
  // keep it alive again. The other two query results follow the same order.
  if (m_events && Stands(channel)) m_events->OnChannelInfo(View(channel), result);
}

void CKernelBarSession::OnPlaybill(CChannelWrapper* channel, int32_t result) {
  if (m_events && Stands(channel)) m_events->OnPlaybill(View(channel), result);
}

void CKernelBarSession::OnNowStatus(CChannelWrapper* channel, int32_t result) {
  if (m_events && Stands(channel)) m_events->OnNowStatus(View(channel), result);
}

std::unique_ptr<IBarSession> CreateKernelBarSession() { return std::make_unique<CKernelBarSession>(); }
