#pragma once

class QWidget;

// Something that handles commands by id, as the main window and the
// application object do.
class CommandTarget {
 public:
  // true when the command was handled.
  virtual bool OnCmdMsg(unsigned id) = 0;

 protected:
  ~CommandTarget() = default;
};

// Where a command goes: the main window first, then the application object.
// The application shell fills this in while its dialog runs.
struct CommandRoute {
  CommandTarget* mainWindow = nullptr;
  CommandTarget* application = nullptr;
};

extern CommandRoute g_commandRoute;

// Offers the command along the route; false when nobody took it.
bool SendCommand(unsigned id);

// F1 with no Shift, Ctrl or Alt in this dialog sends ID_HELP along the route.
void InstallHelpKey(QWidget& dialog);
