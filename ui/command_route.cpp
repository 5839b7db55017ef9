#include "ui/command_route.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "ui/resource.h"

CommandRoute g_commandRoute;

bool SendCommand(unsigned id) {
  if (g_commandRoute.mainWindow != nullptr && g_commandRoute.mainWindow->OnCmdMsg(id)) return true;
  return g_commandRoute.application != nullptr && g_commandRoute.application->OnCmdMsg(id);
}

void InstallHelpKey(QWidget& dialog) {
  // A shortcut matches its modifiers exactly, so Shift+F1 and the like never
  // reach it.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), &dialog);
  help->setContext(Qt::WindowShortcut);
  QObject::connect(help, &QShortcut::activated, [] { SendCommand(ID_HELP); });
}
