#pragma once
// Whether any MPRIS media player on the session bus reports that it plays.

#include <glib.h>

namespace pellum::pm {

// Where a player tells whether it plays, asked by the waiting probe and by
// the idle round alike.
inline constexpr const char* mpris_object = "/org/mpris/MediaPlayer2";
inline constexpr const char* mpris_player_interface = "org.mpris.MediaPlayer2.Player";

// Never fails: a player that cannot be asked is passed over; a bus that
// cannot be used prints its line and answers false. Blocks half a second
// for each player that does not answer: the daemon asks it on a worker.
bool is_media_playing();
// A reply to Get(org.mpris.MediaPlayer2.Player, PlaybackStatus): exactly "Playing".
bool reports_playing(GVariant* reply);

}  // namespace pellum::pm
