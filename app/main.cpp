#include "app/dialog_program.h"
#include "app/raw_audio_app.h"

int main(int argc, char** argv) {
  CRawAudioApp theApp;
  return RunDialogProgram(theApp, argc, argv);
}
