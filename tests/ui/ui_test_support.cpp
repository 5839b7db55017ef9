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
  // The name belongs to the line edit inside Qt's own file dialog; a native dialog has no such
  // child, and findChild would give null.
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QTest::keyClicks(edit, name);
  QTest::keyClick(edit, Qt::Key_Return);
}

void ActivateFirstRow(QTableView* table, bool enter) {
  const QModelIndex first = table->model()->index(0, 0);
  if (enter) {
    table->setFocus();
    table->setCurrentIndex(first);
    QTest::keyClick(table, Qt::Key_Return);
    return;
  }
  const QPoint at = table->visualRect(first).center();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
  QVERIFY(!S_IsStreaming(0));  // one click only chooses
  QTest::mousePress(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
}

int TableRows::count() const {
  return table_->model()->rowCount();
}

QVariant TableRows::data(int row, int column, int role) const {
  return table_->model()->index(row, column).data(role);
}

QString TableRows::cell(int row, int column) const {
  return data(row, column, Qt::DisplayRole).toString();
}

QString TableRows::text(int row) const {
  QStringList cells;
  for (int column = 0; column < table_->model()->columnCount(); ++column) {
    const QString text = cell(row, column);
    if (!text.isEmpty()) cells << text;
  }
  return cells.join(QStringLiteral("  "));
}

void TableRows::choose(int row) const {
  table_->setCurrentIndex(table_->model()->index(row, 0));
}

int TableRows::current() const {
  return table_->currentIndex().isValid() ? table_->currentIndex().row() : -1;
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
  // A 1920x1040 area at the origin has centre (959,519); a 400x300 dialog has (199,149), so it
  // moves to (760,370).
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
  // dlg_ is null when the test never called Open.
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
