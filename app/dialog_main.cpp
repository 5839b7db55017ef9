#include <sys/prctl.h>

#include "app/dialog_program.h"
#include "app/raw_audio_app.h"
#include "sound/sound_system.h"

// The dialog, as `mirvo` starts it with its own arguments: argv[0] is still
// "mirvo", which Qt names the application after.
int main(int argc, char** argv) {
  // The process keeps the name it was started by, for ps, top and killall.
  prctl(PR_SET_NAME, "mirvo", 0, 0, 0);
  S_RefuseTestOutputs();
  CRawAudioApp theApp;
  return RunDialogProgram(theApp, argc, argv);
}
