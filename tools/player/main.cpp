// zeptra-player: watches a ZEPTRA live channel in a window, doing for a
// person what a web page embedding the player control does. See HelpText
// (options.cpp) for the command line.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/win32/text.h"
#include "shared/loader.h"
#include "tools/common/closedoutput.h"
#include "tools/player/host.h"
#include "tools/player/options.h"
#include "tools/player/pagereader.h"
#include "tools/player/registration.h"
#include "tools/player/stopsignals.h"

namespace {

// Arguments that cannot be used, a page file that cannot be read included, end here; the 2 goes
// back through main as the exit code, which tells them apart from the 1 of Failed.
int BadArguments(const std::string& what) {
  std::fprintf(stderr, "zeptra-player: %s\n(zeptra-player --help says what it takes)\n", what.c_str());
  return 2;
}

int Failed(const std::string& what) {
  std::fprintf(stderr, "zeptra-player: %s\n", what.c_str());
  return 1;
}

// The page's object: its size into `config`, its params before the command
// line's. A param that is no property (or a value it cannot take) is left
// out with a warning, as a browser passes over what a control does not know.
bool ReadPageFile(const std::string& path, HostConfig* config, std::string* error) {
  // Opened as binary so the bytes reach the HTML parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the page " + path;
    return false;
  }
  // One byte more than ReadPage accepts: a page of exactly 1048576 bytes passes, while a larger
  // one fills all 1048577 and is refused as too large, without the rest of the file being read.
  std::string bytes(kMaxPageBytes + 1, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read early, which is the usual case, so the count read
  // decides the size and the stream's state is not asked.
  bytes.resize(static_cast<size_t>(in.gcount()));
  PageObject object;
  const PageResult result = ReadPage(bytes, &object);
  if (result != PageResult::kOk) {
    *error = "the page " + path + ": " + PageResultText(result);
    return false;
  }
  // A side of 0 means the page gave no usable one, so that side alone keeps the default of
  // HostConfig: width="800" without a height gives 800 by 512.
  if (object.width != 0) config->width = object.width;
  if (object.height != 0) config->height = object.height;
  for (const auto& [name, value] : object.params) {
    PropertySetting setting;
    std::string why;
    if (MakeSetting(name, value, &setting, &why)) {
      config->settings.push_back(std::move(setting));
    } else {
      std::fprintf(stderr, "zeptra-player: the page's param left out: %s\n", why.c_str());
    }
  }
  return true;
}

// The link /proc/self/exe resolved to an absolute path; empty when that fails, which Register
// takes as an error before it writes anything.
std::string ProgramPath() {
  char path[PATH_MAX];
  if (realpath("/proc/self/exe", path) == nullptr) return std::string();
  return path;
}

// Registers or removes the link handler and returns the exit code. Adding can return 1 although
// both files were written: success means that the desktop would really pick this program, not just
// that the writing worked.
int Register(bool add) {
  const HandlerPlaces places = PlacesFromEnvironment();
  const std::string entry = places.dataHome + "/applications/" + kDesktopFileName;
  std::string error;
  if (add) {
    const std::string program = ProgramPath();
    if (program.empty()) return Failed("cannot tell where this program is");
    std::string list;
    if (!RegisterHandler(places, program, &error, &list)) return Failed(error);
    // Asked again after the writing, because another file that is read earlier can still name a
    // different handler; the message then names that file and its choice.
    const SchemeDefault chosen = FindSchemeDefault(places);
    if (chosen.desktopId != kDesktopFileName) {
      return Failed(entry + " and " + list + " written, but " +
                    (chosen.file.empty() ? std::string("the desktop finds no handler of zeptra: links")
                                         : chosen.file + " names " + chosen.desktopId +
                                               " for zeptra: links and is read first: it overrides this program"));
    }
    std::printf("zeptra-player: %s and %s written; zeptra: links open %s\n", entry.c_str(), list.c_str(),
                program.c_str());
    return 0;
  }
  if (!UnregisterHandler(places, &error)) return Failed(error);
  std::printf("zeptra-player: %s removed; zeptra: links no longer open this program\n", entry.c_str());
  return 0;
}

// The order here matters: signals are blocked first, settings are gathered before the host opens,
// and the signal watcher starts last because it needs the window's handle. An early return after
// Load leaves the clean-up to the host's destructor.
int Play(const PlayerOptions& options) {
  // Before any thread starts, so every thread inherits the blocked signals.
  if (!CStopSignals::Block()) return Failed("the stop signals cannot be blocked");
  HostConfig config;
  std::string error;
  if (!options.pageFile.empty() && !ReadPageFile(options.pageFile, &config, &error)) return BadArguments(error);
  // Settings are applied in order, so the command line goes behind the page: with Volume 30 in the
  // page and Volume=80 as an argument, 80 is set last and stays.
  config.settings.insert(config.settings.end(), options.settings.begin(), options.settings.end());
  // The address comes after the page and every name=value, so it wins over a ChannelUrl or
  // AutoStart given there. ChannelUrl goes before AutoStart, so the channel is known by the time
  // playing is switched on.
  if (!options.address.empty()) {
    PropertySetting setting;
    MakeSetting("ChannelUrl", options.address, &setting, &error);
    config.settings.push_back(setting);
    MakeSetting("AutoStart", "true", &setting, &error);
    config.settings.push_back(setting);
  }
  config.printState = options.printState;

  CPlayerHost host;
  if (!host.Load(ThisModuleFolder(), &error)) return Failed(error);
  if (!platform::ui::screen::OnScreen())
    std::fprintf(stderr, "zeptra-player: no display (DISPLAY unset, or ZEP_UI_HEADLESS=1): the window stays in "
                         "memory; the control runs all the same\n");
  if (!host.Open(config, &error)) return Failed(error);
  // Declared after the host, so on an early return the watcher is destroyed before the host whose
  // window it was given.
  CStopSignals signals;
  if (!signals.Start(host.Window())) return Failed("the stop signals cannot be watched");
  const int result = host.Run();
  // The same order on the normal way out: the watcher ends before the host lets go of the control
  // and the module.
  signals.Stop();
  host.Unload();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  tooloutput::IgnoreClosedPipes();
  // Into a pipe or file stdout would be fully buffered and a reader would get the output late;
  // with line buffering each line goes out when it ends. This has to come before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  PlayerOptions options;
  std::string error;
  if (!ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) return BadArguments(error);
  switch (options.action) {
    case PlayerOptions::Action::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case PlayerOptions::Action::kRegister:
      return Register(true);
    case PlayerOptions::Action::kUnregister:
      return Register(false);
    case PlayerOptions::Action::kPlay:
      break;
  }
  return Play(options);
}
