#include "support/process_records.h"

#include "common/playback_format.h"
#include "platform/dsound/manual_output.h"
#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/raw_source.h"
#include "support/layer_faults.h"

void ResetSharedRecords() {
  ResetStreamState();
  ResetSourceSelection();
  ResetSoundSystem();
  ResetPlaybackFormat();
  dsound_manual::ResetManualOutput();
  dsound_manual::ClearFaults();
  SetDeviceFactory(&dsound_manual::CreateDevice);
}
