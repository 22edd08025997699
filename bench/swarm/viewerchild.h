// One viewer of the swarm, as its own process: the player control's kernel
// session over the real kernel module plays the channel (its peer entry and
// connections on the address in ZEP_PEER_ADDRESS), a stand-in player reads
// the local stream, and one line a second tells the swarm how it goes:
//
//   PLAYING <ms from start>
//   STAT ms=.. held=.. missed=.. from_servers=.. from_peers=.. served=..
//        player_bytes=.. cpu_ms=.. rss_kb=.. hwm_kb=..
//   LEFT                      after SIGTERM, once the channel is left
//   FAILED <why>
//
// It ends by itself after `boundSeconds`, as after SIGTERM.
#pragma once

#include <string>

int RunViewerChild(const std::wstring& channelAddress, int boundSeconds);
