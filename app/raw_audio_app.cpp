#include "app/raw_audio_app.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"

void CRawAudioApp::ParseCommandLine(const QStringList& arguments) {
  if (arguments.size() < 2) return;
  // Absolute, so that the file box names the same file whatever the
  // program's working folder becomes.
  fileToOpen_ = QFileInfo(arguments.at(1)).absoluteFilePath();
}

bool CRawAudioApp::InitInstance() {
  CRawAudioDlg dlg;
  if (!fileToOpen_.isEmpty()) dlg.SetStartFileName(fileToOpen_);
  m_pMainWnd = &dlg;
  g_commandRoute = {&dlg, this};
  dlg.DoModal();
  g_commandRoute = {};
  m_pMainWnd = nullptr;
  return false;
}

bool CRawAudioApp::OnCmdMsg(unsigned id) {
  if (id != ID_HELP) return false;
  OnHelp();
  return true;
}

void CRawAudioApp::OnHelp() {
  // No help viewer and no help file ship with the program, so launching
  // help fails the way it does when the viewer cannot be started.
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                  QStringLiteral("Failed to launch help."), QMessageBox::Ok, m_pMainWnd);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
