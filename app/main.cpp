#include <QApplication>

#include "app/raw_audio_app.h"
#include "app/start_up.h"

int main(int argc, char** argv) {
  CRawAudioApp theApp;
  SettingsSandbox sandbox;
  QApplication application(argc, argv);
  SetUpApplication();
  theApp.InitInstance();
  return 0;
}
