#include "app/dialog_program.h"

#include <QApplication>
#include <cstdlib>
#include <optional>

#include "app/interrupt_watch.h"
#include "app/raw_audio_app.h"
#include "app/start_up.h"
#include "cli/exit_status.h"
#include "common/terminal_text.h"

namespace {

// Set while the toolkit connects to the display: the one fatal message it
// gives then is that there is none to open.
bool g_connecting = false;
QtMessageHandler g_toolkitHandler = nullptr;

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && g_connecting) {
    // Said instead of the toolkit's abort, which would end the program by
    // SIGABRT as though it had crashed.
    WriteErrorLine(
        "mirvo: no display could be opened for the dialog (DISPLAY and WAYLAND_DISPLAY name "
        "none that answers); play, dump and guess need none: see mirvo --help.");
    std::_Exit(kExitFailed);
  }
  if (NoRuntimeFolder::Explains(text)) return;
  if (g_toolkitHandler != nullptr) g_toolkitHandler(type, context, text);
}

}  // namespace

int RunDialogProgram(CRawAudioApp& app, int& argc, char** argv) {
  {
    SettingsSandbox sandbox;
    g_toolkitHandler = qInstallMessageHandler(OnToolkitMessage);
    g_connecting = true;
    std::optional<NoRuntimeFolder> noRuntime(std::in_place);
    QApplication application(argc, argv);
    noRuntime.reset();
    g_connecting = false;
    SetUpApplication();
    InterruptWatch watch;
    app.ParseCommandLine(QCoreApplication::arguments());
    app.InitInstance();
  }
  EndAsInterrupted();
  return 0;
}
