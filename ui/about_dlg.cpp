/*
 * Builds a modal box from a template and reports how it was closed as a dialog id. The constructor
 * fills items_ first, since GetDlgItem searches it for the OK button to connect. DoModal then
 * places the box and blocks in exec() until accept or reject calls done().
 */
#include "ui/about_dlg.h"

#include <QPushButton>
#include <QScreen>

#include "ui/app_icon.h"
#include "ui/command_route.h"
#include "ui/dialog_templates.h"
#include "ui/resource.h"

CAboutDlg::CAboutDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  const QIcon icon = ApplicationIcon();
  setWindowIcon(icon);
  items_ = BuildDialog(*this, kAboutBoxTemplate, icon);
  InstallHelpKey(*this);
  connect(static_cast<QPushButton*>(GetDlgItem(IDOK)), &QPushButton::clicked, this,
          &CAboutDlg::accept);
}

int CAboutDlg::DoModal() {
  // Without an owner, the box is centred in its own screen's work area.
  const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
  const QRect workArea = screen->availableGeometry();
  const QRect over = parentWidget() != nullptr ? parentWidget()->frameGeometry() : workArea;
  CentreWindow(*this, over, workArea);
  GetDlgItem(IDOK)->setFocus();
  return exec();
}

QWidget* CAboutDlg::GetDlgItem(int id) const {
  return FindDialogItem(items_, kAboutBoxTemplate, id);
}

void CAboutDlg::accept() {
  done(IDOK);
}

void CAboutDlg::reject() {
  // Escape and the title bar's close button end up here too.
  done(IDCANCEL);
}
