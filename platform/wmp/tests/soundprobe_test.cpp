/*
 * Checks which audio outputs AudioOutputs lists for a given set of places, as a comma-separated
 * text that is "null" when nothing is found. Each test gets its own temporary directory, in which
 * the helpers create real socket files and plain files for the probe to look at.
 */
#include "platform/wmp/soundprobe.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using platform::wmp::AudioOutputs;
using platform::wmp::SoundPlaces;

class SoundProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/zepsoundXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    m_dir = dir;
  }
  // Files go before their directories, as rmdir removes only empty ones. Names a test did not
  // create just fail to unlink; a new file name must be added here or the directory stays behind.
  void TearDown() override {
    for (const char* f : {"/pipewire-0", "/pulse/native", "/cards", "/plain"}) unlink((m_dir + f).c_str());
    rmdir((m_dir + "/pulse").c_str());
    rmdir(m_dir.c_str());
  }
  // A listening socket's file (only its kind is looked at).
  void Socket(const std::string& name) {
    const std::string path = m_dir + "/" + name;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero that strcpy writes.
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // Closing the descriptor leaves the bound file in place.
    close(fd);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
  std::string m_dir;
};

TEST_F(SoundProbeTest, OnlyWhatIsThereIsTried) {
  // Needed before the pulse socket, since bind creates no directories.
  mkdir((m_dir + "/pulse").c_str(), 0700);
  Socket("pipewire-0");
  Socket("pulse/native");
  Write("plain", "");
  Write("cards", " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n                      HDA Intel PCH at 0xf7f00000\n");
  const std::string cards = m_dir + "/cards";
  const std::string none = m_dir + "/no-cards";
  struct Case {
    SoundPlaces places;
    const char* outputs;
  } cases[] = {
      {{"", "", "", none}, "null"},
      {{m_dir, "", "", none}, "pipewire,pulse"},
      {{m_dir, "", "", cards}, "pipewire,pulse,alsa"},
      {{m_dir + "/pulse", "", "", none}, "null"},  // native is no pipewire-0; pulse/native is not there
      {{"", "pipewire-9", "", none}, "pipewire"},
      {{"", "", "unix:/run/pulse/native", none}, "pulse"},
      {{"", "", "", cards}, "alsa"},
      {{"", "", "", m_dir + "/plain"}, "null"},
  };
  // A pipewire name or pulse server given outright is listed although the test creates no socket
  // for it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.outputs, AudioOutputs(c.places)) << c.places.runtimeDir << " " << c.places.cardsFile;
  }
  // A file where a socket is looked for is none.
  SoundPlaces fileNotSocket{m_dir, "", "", none};
  // The socket has to go first: a socket file cannot be opened for writing as a plain file.
  unlink((m_dir + "/pipewire-0").c_str());
  Write("pipewire-0", "");
  EXPECT_EQ("pulse", AudioOutputs(fileNotSocket));
}

// The file exists and has text, so alsa must depend on a card being listed, not on the file being
// there.
TEST_F(SoundProbeTest, NoCardsListedIsNoCard) {
  Write("cards", "--- no soundcards ---\n");
  EXPECT_EQ("null", AudioOutputs(SoundPlaces{"", "", "", m_dir + "/cards"}));
}

}  // namespace
