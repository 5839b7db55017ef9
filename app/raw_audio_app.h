#pragma once

#include <QString>
#include <QStringList>

#include "ui/command_route.h"

class CRawAudioDlg;

// The application object: runs the main dialog as the main window and
// takes the Help command that the dialog leaves.
class CRawAudioApp : public CommandTarget {
 public:
  CRawAudioApp() = default;
  virtual ~CRawAudioApp() = default;
  CRawAudioApp(const CRawAudioApp&) = delete;
  CRawAudioApp& operator=(const CRawAudioApp&) = delete;

  // The program's arguments, its own name first: a file named there opens
  // in the file box, made absolute.
  void ParseCommandLine(const QStringList& arguments);

  // Builds and runs the main dialog; false, so that the process then ends.
  virtual bool InitInstance();

  bool OnCmdMsg(unsigned id) override;

  // There is no help file: says that help cannot be launched.
  virtual void OnHelp();

  CRawAudioDlg* MainWindow() const { return m_pMainWnd; }

 private:
  CRawAudioDlg* m_pMainWnd = nullptr;
  QString fileToOpen_;
};
