// The real media player (libmpv) for the controls the screen tests make,
// for the life of the object (the headless stand-in after), and the volume
// it plays at.
#pragma once

#include "zeptractrl/bar/mediaplayer.h"

namespace screenplay {

class PlayerChoice {
 public:
  PlayerChoice();
  ~PlayerChoice();
  PlayerChoice(const PlayerChoice&) = delete;
  PlayerChoice& operator=(const PlayerChoice&) = delete;

  // The volume `player` plays at; false when it cannot be read.
  bool Volume(IMediaPlayer* player, long* volume);
};

}  // namespace screenplay
