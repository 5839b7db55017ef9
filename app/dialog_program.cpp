#include "app/dialog_program.h"

#include <QApplication>

#include "app/interrupt_watch.h"
#include "app/raw_audio_app.h"
#include "app/start_up.h"

int RunDialogProgram(CRawAudioApp& app, int& argc, char** argv) {
  {
    SettingsSandbox sandbox;
    QApplication application(argc, argv);
    SetUpApplication();
    InterruptWatch watch;
    app.ParseCommandLine(QCoreApplication::arguments());
    app.InitInstance();
  }
  EndAsInterrupted();
  return 0;
}
