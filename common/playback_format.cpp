/*
 * Defines the shared playback format; resetting assigns a freshly defaulted struct.
 */
#include "common/playback_format.h"

PlaybackFormat g_playbackFormat;

void ResetPlaybackFormat() {
  g_playbackFormat = PlaybackFormat{};
}
