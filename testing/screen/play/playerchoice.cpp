/*
 * Swaps the media player factory for the object's lifetime, resetting it to null afterwards; a
 * player that is not a CMpvPlayer yields no volume.
 */
#include "testing/screen/play/playerchoice.h"

#include "zeptractrl/bar/mpvplayer.h"

namespace screenplay {

PlayerChoice::PlayerChoice() { SetMediaPlayerFactory(MpvPlayerFactory()); }

PlayerChoice::~PlayerChoice() { SetMediaPlayerFactory(nullptr); }

bool PlayerChoice::Volume(IMediaPlayer* player, long* volume) {
  auto* mpv = dynamic_cast<CMpvPlayer*>(player);
  return mpv != nullptr && SUCCEEDED(mpv->Core().GetVolume(volume));
}

}  // namespace screenplay
