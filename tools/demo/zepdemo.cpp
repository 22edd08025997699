// Shows what the built system can do so far: binds each component module by
// file name from the program's own folder and lists the classes it makes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32/text.h"
#include "platform/win32/tick.h"
#include "shared/iconnecter.h"
#include "shared/ifabrion.h"
#include "shared/iinformation.h"
#include "shared/ithreadbody.h"
#include "shared/istravonfactory.h"
#include "shared/itessory.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "tools/common/closedoutput.h"

namespace {

// Codes outside the list all read "failure", so the text alone does not tell them apart.
const char* ResultText(HRESULT hr) {
  switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_NOTIMPL: return "E_NOTIMPL (not built yet)";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_UNEXPECTED: return "E_UNEXPECTED";
    case E_INVALIDARG: return "E_INVALIDARG";
    default: return "failure";
  }
}

// Prints one result line and takes over the caller's reference: obj is released here and must not
// be used afterwards. A null obj, as after a failed creation, gets its line and nothing else.
template <class T>
void Show(const char* what, HRESULT hr, T* obj) {
  std::printf("    %-28s %s\n", what, ResultText(hr));
  if (obj) obj->Release();
}

void ShowTessory(ITessory* t) {
  std::printf("  ITessory creates:\n");
  IQKUnknown* o = nullptr;
// Each use gets a block of its own, so p can have a different type every time; the call passed in
// has to name p itself. The call is a separate statement, so p is filled before Show receives it.
// The cast relies on T beginning with the methods of IQKUnknown, since Show releases the object
// through that type.
#define SHOW(call, T)                                        \
  {                                                          \
    T* p = nullptr;                                          \
    HRESULT hr = t->call;                                    \
    Show(#T, hr, reinterpret_cast<IQKUnknown*>(p));          \
  }
  SHOW(CreateMediaHeader(1, nullptr, &p), IMediaHeader)
  SHOW(CreateMediaPackage(1, 1, 0, 40, nullptr, &p), IMediaPackage)
  SHOW(CreateSampleExistence(&p), ISampleExistence)
  SHOW(CreateSampleManager(&p), ISampleManager)
  SHOW(CreateConfigurationSettings(&p), IConfigurationSettings)
  SHOW(CreateXmlElement(&p), IXmlElementX)
  SHOW(CreateObjectsDustbin(&p), IObjectsDustbin)
  SHOW(CreateLanguagePackage(&p), ILanguagePackage)
  SHOW(CreateStringDictionaryXlst(&p), IStringDictionaryXlst)
  SHOW(CreateModeEndPointFilter(&p), IModeEndPointFilter)
  SHOW(CreateMappedModeEndPoints(&p), IMappedModeEndPoints)
  SHOW(CreateIpBlacklist(&p), IIpBlacklist)
#undef SHOW
  (void)o;
}

// Notes when the thread body calls it.
class CTickWatch : public ITimePiece {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITimePiece>(this, iid, out);
  }
  // Called by the thread body while ShowFabrion sleeps on the main thread, which is why the fields
  // are atomic.
  int32_t OnTimePiece(uint32_t*) override {
    const uint32_t now = GetTickCount();
    // fetch_add returns the count before the addition, so only the very first call sees 0 and
    // stores first. Calls at 1000, 1050 and 1100 leave first at 1000 and last at 1100.
    if (calls.fetch_add(1) == 0) first.store(now);
    last.store(now);
    return S_OK;
  }
  std::atomic<uint32_t> calls{0}, first{0}, last{0};
};

void ShowFabrion(IFabrion* f) {
  CQKPtr<ITessory> tessory;
  CQKPtr<IConnecter> connecter;
  CQKPtr<IThreadBody> body;
  f->GetTessory(tessory.Put());
  f->GetConnecter(connecter.Put());
  f->GetThreadBody(body.Put());
  std::printf("  IFabrion holds: utility factory %s, connecter %s, thread body %s\n", tessory ? "yes" : "no",
              connecter ? "yes" : "no", body ? "yes" : "no");
  // The transport engine runs with one worker: a connecter asking for two
  // is refused.
  CQKPtr<IConnecter> other;
  if (SUCCEEDED(CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                     other.PutVoid()))) {
    // Only a result of exactly -1 is read as the refusal; every other result prints as "not
    // running".
    const HRESULT hr = other->Start(2);
    std::printf("  transport engine: %s\n",
                hr == -1 ? "running with one I/O worker (a start with two is refused)" : "not running");
  }
  // Without a thread body there is nothing to time, and the tick lines are left out.
  if (!body) return;
  auto watch = CreatePooled<CTickWatch>();
  body->AddTimePiece(watch.Get(), TIMEPIECE_EVERY_TICK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The watch is taken off before its numbers are read and before this function gives up its own
  // reference to it.
  body->RemoveTimePiece(watch.Get());
  // The division drops an odd call: 22 or 23 calls both make 11 ticks.
  const uint32_t ticks = watch->calls.load() / 2;  // two calls per tick
  std::printf("  tick: %u ticks in about 1.1 s", ticks);
  // The time from first to last spans one gap fewer than there are ticks: 11 ticks over 1000 ms
  // are 100 ms apart. With a single tick the divisor would be 0, and with none it would wrap
  // round, so both print the count alone.
  if (ticks > 1)
    std::printf(", %u ms apart on average", (watch->last.load() - watch->first.load()) / (ticks - 1));
  std::printf("\n");
}

void ShowStravonFactory(IStravonFactory* f) {
  std::printf("  IStravonFactory creates:\n");
  IGlobal* global = nullptr;
  Show("IGlobal", f->CreateGlobal(&global), reinterpret_cast<IQKUnknown*>(global));
  IMediaPlayerServer* server = nullptr;
  Show("IMediaPlayerServer", f->CreateMediaPlayerServer(nullptr, &server), reinterpret_cast<IQKUnknown*>(server));
  IStationInformation* station = nullptr;
  Show("IStationInformation", f->CreateStationInformation(&station), station);
  IChannelInformation* channel = nullptr;
  Show("IChannelInformation", f->CreateChannelInformation(&channel), channel);
  IPermissionData* permission = nullptr;
  Show("IPermissionData", f->CreatePermissionData(&permission), permission);
  // The kernel loaded the factory module when it was initialised.
  IQKUnknown* fabrion = nullptr;
  // The rows in main run in order, and the Fabrion.dll row has had its TerminateModule call before
  // the Stravon.dll row starts. This creation therefore asks about the load that came with the
  // kernel, not about main's own.
  const HRESULT hr = CreateModuleInstance(L"Fabrion.dll", QKCLSID{"CFabrion!QKCLSID"}, IFabrion::Iid(),
                                          reinterpret_cast<void**>(&fabrion));
  std::printf("  Fabrion.dll loaded by the kernel: CreateInstance CFabrion -> %s\n", ResultText(hr));
  if (fabrion) fabrion->Release();
}

// One row of the table in main: a module, up to three classes to create from it, and the one
// interface asked of all of them. Entries of classes that a row leaves out are null, and the loop
// over them stops at the first null.
struct ModuleInfo {
  const wchar_t* file;
  const char* classes[3];
  const char* iid;
};

}  // namespace

int main() {
  tooloutput::IgnoreClosedPipes();
  const std::wstring folder = ThisModuleFolder();
  std::printf("zeptra demo: modules in %s (tick %u)\n", platform::WideToUtf8(folder).c_str(), GetTickCount());
  const ModuleInfo modules[] = {
      {L"Tessory.dll", {"CTessory!QKCLSID"}, "ITessory!QKIID"},
      {L"Wirespan.dll", {"CConnecter!QKCLSID"}, "IConnecter!QKIID"},
      {L"Fabrion.dll", {"CFabrion!QKCLSID"}, "IFabrion!QKIID"},
      {L"Stravon.dll", {"CStravonFactory!QKCLSID", "CPlayChannelAdv!QKCLSID", "CStravonParameters!QKCLSID"},
       "IQKUnknown!QKIID"},
      {L"Plexor.dll", {"CCommonProxy!QKCLSID", "CCommonStub!QKCLSID", "CSyncAccessCasing!QKCLSID"},
       "IQKUnknown!QKIID"},
  };
  int loaded = 0;
  for (const auto& m : modules) {
    const std::string name = platform::WideToUtf8(m.file);
    const HRESULT init = LoadModuleAndInitialize(m.file, folder.c_str());
    // E_UNEXPECTED alone is taken to mean that the module is absent; it is then neither counted
    // nor terminated. After any other result, a failure included, the module counts as loaded and
    // its classes are still tried.
    if (init == E_UNEXPECTED) {
      std::printf("%s (%s): not built yet\n", name.c_str(), ModuleLibraryName(m.file).c_str());
      continue;
    }
    ++loaded;
    std::printf("%s (%s): Initialize -> %s\n", name.c_str(), ModuleLibraryName(m.file).c_str(), ResultText(init));
    for (const char* cls : m.classes) {
      if (cls == nullptr) break;
      IQKUnknown* obj = nullptr;
      const HRESULT hr = CreateModuleInstance(m.file, QKCLSID{cls}, QKIID{m.iid}, reinterpret_cast<void**>(&obj));
      std::printf("  CreateInstance %s -> %s\n", cls, ResultText(hr));
      if (SUCCEEDED(hr) && obj) {
        // held takes over the reference that the creation returned and drops it at the end of this
        // block. The pointers from Query end with their if statements, so these references are
        // gone before TerminateModule is called for the module.
        CQKPtr<IQKUnknown> held = CQKPtr<IQKUnknown>::Adopt(obj);
        // The object is asked what it supports instead of being matched by class name, so a class
        // with none of the three interfaces just gets its creation line.
        if (CQKPtr<ITessory> t = held.Query<ITessory>()) ShowTessory(t.Get());
        if (CQKPtr<IFabrion> f = held.Query<IFabrion>()) ShowFabrion(f.Get());
        if (CQKPtr<IStravonFactory> f = held.Query<IStravonFactory>()) ShowStravonFactory(f.Get());
      }
    }
    std::printf("  Terminate -> %s\n", ResultText(TerminateModule(m.file)));
  }
  std::printf("%d module(s) loaded\n", loaded);
  // One loaded module is enough for exit code 0; the results of creating classes do not change it.
  return loaded > 0 ? 0 : 1;
}
