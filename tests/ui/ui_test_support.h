#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <memory>

#include "support/error_recorder.h"
#include "support/temp_dir.h"
#include "ui/raw_audio_dlg.h"

class QFileDialog;

// Runs action once on the next window that found() gives as soon as it is
// up. The caller is about to block in a modal loop, so this polls from a
// timer, which ticks in that loop; it gives up after a while so nothing
// hangs. Deleting the returned timer calls the wait off.
template <typename T>
QPointer<QTimer> OnNextWindow(std::function<QWidget*()> found, std::function<void(T*)> action) {
  auto* timer = new QTimer(qApp);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, found, action] {
    if (auto* window = qobject_cast<T*>(found())) {
      timer->stop();
      timer->deleteLater();
      action(window);
    } else if (++*tries > 3000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(5);
  return timer;
}

// The next modal window of type T.
template <typename T>
QPointer<QTimer> OnNextModal(std::function<void(T*)> action) {
  return OnNextWindow<T>([] { return QApplication::activeModalWidget(); }, std::move(action));
}

// The next popup of type T, such as a menu.
template <typename T>
QPointer<QTimer> OnNextPopup(std::function<void(T*)> action) {
  return OnNextWindow<T>([] { return QApplication::activePopupWidget(); }, std::move(action));
}

// As a user would: opens folder, types name into the file name box and
// presses Enter.
void TypeIntoFileDialog(QFileDialog* dialog, const QString& folder, const QString& name);

// Shortcuts and focus go to the active window only; on a busy machine
// activation can take a while. A window that never becomes active fails the
// test.
void WaitUntilActive(QWidget* window);

// Chooses a table's first row and activates it by Enter, or by a double click
// as the window system delivers one (a click, a press, the double click and a
// release; the test's double click alone is just the third), checking on the
// way that the first click alone plays nothing.
void ActivateFirstRow(QTableView* table, bool enter);

// The rows a table shows, as a user sees them: in its order, without those
// its filter hides.
class TableRows {
 public:
  explicit TableRows(QTableView* table) : table_(table) {}
  int count() const;
  QString cell(int row, int column) const;
  QVariant data(int row, int column, int role) const;
  // The cells that say something, joined by two spaces.
  QString text(int row) const;
  // Makes the row the current one, as a click on it would.
  void choose(int row) const;
  // The current row; -1 for none.
  int current() const;
  QTableView* table() const { return table_; }

 private:
  QTableView* table_;
};

// The main dialog initialised, centred on the screen, shown and active, as
// DoModal would have it, but without a modal loop of its own.
std::unique_ptr<CRawAudioDlg> OpenMainDialog();

// Back to the state at process start: every process-wide record, the
// manual output, the command route.
void ResetProcessRecords();

// What the dialog suites share: each test starts from the process-wide
// records as at start, with its own error recorder and temporary folder, and
// the main dialog it opens is destroyed as the dialog program would. A suite
// calls StartTest() from its init() and EndTest() from its cleanup().
class DialogTestBase : public QObject {
 protected:
  void StartTest();
  void EndTest();
  CRawAudioDlg* Open();
  QPushButton* Button(int id) { return static_cast<QPushButton*>(dlg_->GetDlgItem(id)); }
  QLineEdit* Edit(int id) { return static_cast<QLineEdit*>(dlg_->GetDlgItem(id)); }

  std::unique_ptr<CRawAudioDlg> dlg_;
  std::unique_ptr<ErrorRecorder> errors_;
  std::unique_ptr<TempDir> temp_;
};
