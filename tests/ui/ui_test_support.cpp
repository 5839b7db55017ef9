#include "ui_test_support.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include "sound/streaming.h"
#include "support/process_records.h"
#include "ui/command_route.h"
#include "ui/raw_audio_dlg.h"

void ResetProcessRecords() {
  ResetSharedRecords();
  g_commandRoute = {};
}

void TypeIntoFileDialog(QFileDialog* dialog, const QString& folder, const QString& name) {
  dialog->setDirectory(folder);
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QTest::keyClicks(edit, name);
  QTest::keyClick(edit, Qt::Key_Return);
}

void ActivateFirstRow(QListWidget* list, bool enter) {
  if (enter) {
    list->setFocus();
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Return);
    return;
  }
  const QRect row = list->visualItemRect(list->item(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QVERIFY(!S_IsStreaming(0));  // one click only chooses
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, row.center());
}

void WaitUntilActive(QWidget* window) {
  // Keys and shortcuts sent to a window that is not active go nowhere, and a
  // test that went on would fail later for no reason it could name.
  if (!QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 30000)) {
    QTest::qFail("the window did not become active", __FILE__, __LINE__);
  }
}

std::unique_ptr<CRawAudioDlg> OpenMainDialog() {
  auto dlg = std::make_unique<CRawAudioDlg>();
  dlg->OnInitDialog();
  const QRect workArea = dlg->screen()->availableGeometry();
  dlg->move(workArea.center() - dlg->rect().center());
  dlg->show();
  dlg->activateWindow();
  WaitUntilActive(dlg.get());
  return dlg;
}

void DialogTestBase::StartTest() {
  ResetProcessRecords();
  errors_ = std::make_unique<ErrorRecorder>();
  temp_ = std::make_unique<TempDir>();
}

void DialogTestBase::EndTest() {
  if (dlg_) dlg_->OnDestroy();
  dlg_.reset();
  ResetProcessRecords();
  errors_.reset();
  temp_.reset();
}

CRawAudioDlg* DialogTestBase::Open() {
  dlg_ = OpenMainDialog();
  return dlg_.get();
}
