// The dialog's background work on a reader that takes its time: cancelling
// a pass or a guess returns while the worker is still inside a read, and
// nothing of the cancelled job reaches the dialog.
#include "ui/background_job.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <memory>

#include "gated_dialog_test.h"
#include "support/error_recorder.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"
#include "ui/analysis_runner.h"
#include "ui/file_map_widget.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

constexpr int kWaitMs = 20000;

}  // namespace

class BackgroundJobTest : public GatedDialogTest {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void cancellingAMapPassOnASlowReaderReturnsAtOnce();
  void aNewGuessHandsTheSlowOneOffAndDropsItsResult();
  void closingTheDialogEndsEveryWorker();

 private:
  // Installs a gate on slow.bin (1 MiB) beside fast.bin (5,000 bytes).
  void MakeFiles();
};

void BackgroundJobTest::init() {
  StartTest();
}

void BackgroundJobTest::cleanup() {
  // A read that gave up waiting on the gate fails the test.
  QCOMPARE(EndGatedTest(), 0);
}

void BackgroundJobTest::MakeFiles() {
  WriteFileBytes(temp_->File("slow.bin"), PatternBytes(1 << 20));
  WriteFileBytes(temp_->File("fast.bin"), PatternBytes(5000));
  InstallGate(temp_->File("slow.bin"));
  Open();
}

void BackgroundJobTest::cancellingAMapPassOnASlowReaderReturnsAtOnce() {
  MakeFiles();
  FileMapWidget* map = dlg_->FileMap();
  Edit(IDC_FILENAME)->setText(temp_->File("slow.bin").c_str());
  QTRY_VERIFY_WITH_TIMEOUT(gate_->Inside() > 0, kWaitMs);

  std::vector<uint64_t> shown;
  connect(map, &FileMapWidget::PictureChanged, this,
          [&] { shown.push_back(map->Picture().length); });
  // Typing while the pass waits on its read: the change returns with the
  // worker still inside it, handed off rather than waited for.
  Edit(IDC_FILENAME)->setText(temp_->File("fast.bin").c_str());
  QVERIFY(gate_->Inside() > 0);
  QVERIFY(!map->Computing());
  QVERIFY(map->Job()->Workers() >= 1);

  // The new pass completes while the old one is still stuck.
  QTRY_VERIFY_WITH_TIMEOUT(map->Picture().complete && map->Picture().length == 5000, kWaitMs);
  QVERIFY(gate_->Inside() > 0);
  gate_->OpenGate();
  // Its posts come before its end: none is left unhandled.
  QTRY_COMPARE_WITH_TIMEOUT(map->Job()->Workers(), std::size_t{0}, kWaitMs);
  QVERIFY(!shown.empty());
  for (const uint64_t length : shown) QCOMPARE(length, uint64_t{5000});
  QCOMPARE(map->Picture().length, uint64_t{5000});
  disconnect(map, &FileMapWidget::PictureChanged, this, nullptr);
}

void BackgroundJobTest::aNewGuessHandsTheSlowOneOffAndDropsItsResult() {
  MakeFiles();
  auto* guess = static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_GUESS));
  const TableRows list(dlg_->GuessTable());
  // No map pass on the slow file: the boxes' name is set only for Guess.
  dlg_->FileMap()->Job()->Cancel();
  Edit(IDC_FILENAME)->setText(temp_->File("slow.bin").c_str());
  const int before = gate_->Entered();
  guess->click();
  QTRY_VERIFY_WITH_TIMEOUT(gate_->Entered() > before && gate_->Inside() > 0, kWaitMs);

  QSignalSpy finished(dlg_->GuessRunner(), &AnalysisRunner::Finished);
  Edit(IDC_FILENAME)->setText(temp_->File("fast.bin").c_str());
  guess->click();
  QVERIFY(gate_->Inside() > 0);
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
  QVERIFY(list.count() > 0);
  const QString shown = list.text(0);

  gate_->OpenGate();
  // A worker's posts come before its end: once none is left, whatever the
  // slow one sent has been handled, and dropped.
  QTRY_COMPARE_WITH_TIMEOUT(dlg_->GuessRunner()->Job()->Workers(), std::size_t{0}, kWaitMs);
  QCOMPARE(finished.count(), 1);
  QCOMPARE(list.text(0), shown);
}

void BackgroundJobTest::closingTheDialogEndsEveryWorker() {
  MakeFiles();
  Edit(IDC_FILENAME)->setText(temp_->File("slow.bin").c_str());
  QTRY_VERIFY_WITH_TIMEOUT(gate_->Inside() > 0, kWaitMs);
  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_GUESS))->click();
  QTRY_VERIFY_WITH_TIMEOUT(dlg_->GuessRunner()->Running() && gate_->Inside() > 1, kWaitMs);
  dlg_->OnDestroy();
  QVERIFY(dlg_->FileMap()->Job()->Workers() >= 1);
  // The workers are stuck in their reads until the gate opens; the
  // dialog's end waits for them.
  QTimer::singleShot(0, qApp, [this] { gate_->OpenGate(); });
  QTest::qWait(10);
  dlg_.reset();
  QCOMPARE(gate_->Inside(), 0);
}

QTEST_MAIN(BackgroundJobTest)
#include "background_job_test.moc"
