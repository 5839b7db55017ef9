// Dump from the dialog: the copy runs off the interface thread behind a
// progress box; Cancel leaves no file and an old target as it was; the save
// dialog opens beside the source with a name that says the range, and the
// dialog says what was written.
#include "ui/dump_progress.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "gated_dialog_test.h"
#include "source/raw_source.h"
#include "source/wav_dump.h"
#include "support/error_recorder.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"
#include "ui/background_job.h"
#include "ui/error_box.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"


class DumpProgressTest : public GatedDialogTest {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void dumpCancelledMidwayLeavesNoFile_data();
  void dumpCancelledMidwayLeavesNoFile();
  void aReportOfTheDumpComesUpOnceItsProgressBoxHasClosed_data();
  void aReportOfTheDumpComesUpOnceItsProgressBoxHasClosed();
  void dumpReachesTheEndOfA3GBFileInRf64();
  void saveDialogOpensBesideTheSourceNamedAfterTheRange_data();
  void saveDialogOpensBesideTheSourceNamedAfterTheRange();

 private:
  QString Folder() const { return QString::fromStdString(temp_->path().string()); }
};

void DumpProgressTest::init() {
  StartTest();
}

void DumpProgressTest::cleanup() {
  // A read that gave up waiting on the gate fails the test.
  QCOMPARE(EndGatedTest(), 0);
}

void DumpProgressTest::dumpCancelledMidwayLeavesNoFile_data() {
  QTest::addColumn<bool>("targetExists");
  QTest::newRow("new target") << false;
  QTest::newRow("existing target") << true;
}

void DumpProgressTest::dumpCancelledMidwayLeavesNoFile() {
  QFETCH(bool, targetExists);
  // Several of the writer's copy blocks; the first reads at once, the
  // second waits until Cancel has been pressed.
  const std::string source = temp_->File("source.bin");
  WriteFileBytes(source, PatternBytes(30000000));
  const std::vector<uint8_t> old = PatternBytes(3000, 9);
  if (targetExists) WriteFileBytes(temp_->File("out.wav"), old);
  InstallGate(source, 9000000);
  Open();
  // No map of the source, whose reads would wait at the gate too: the dump
  // takes its format from the last Listen, not from the boxes.
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("0"));
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(source));
  const std::set<std::string> before = NamesIn(temp_->path());

  bool boxSeen = false;
  int shownStep = -1;
  const QString folder = Folder();
  OnNextModal<QFileDialog>([&, folder](QFileDialog* save) {
    // Up once the dump is midway, blocked in the read after its first block.
    OnNextWindow<QDialog>(
        [this]() -> QWidget* {
          QWidget* modal = QApplication::activeModalWidget();
          if (modal == nullptr || modal->findChild<QProgressBar*>() == nullptr) return nullptr;
          return gate_->Inside() > 0 ? modal : nullptr;
        },
        [&](QDialog* box) {
          boxSeen = true;
          shownStep = box->findChild<QProgressBar*>()->value();
          QPushButton* cancel = box->findChild<QPushButton*>();
          QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
          QTest::mouseClick(cancel, Qt::LeftButton);
          gate_->OpenGate();
        });
    // The file dialog asks before replacing a file; yes.
    if (targetExists) {
      OnNextModal<QMessageBox>([](QMessageBox* ask) { ask->button(QMessageBox::Yes)->click(); });
    }
    TypeIntoFileDialog(save, folder, QStringLiteral("out"));
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);

  QVERIFY(boxSeen);
  QVERIFY(shownStep > 0);  // the first block was written when Cancel came
  QCOMPARE(NamesIn(temp_->path()), before);
  if (targetExists) QCOMPARE(ReadFileBytes(temp_->File("out.wav")), old);
  QVERIFY(errors_->messages().empty());
  QVERIFY(!dlg_->GetDlgItemText(IDC_GUESS_STATUS).startsWith(QStringLiteral("Wrote")));
  QCOMPARE(g_sourceSelection.descriptor, -1);
  QTRY_COMPARE(dlg_->DumpJob()->Workers(), std::size_t{0});
}

void DumpProgressTest::aReportOfTheDumpComesUpOnceItsProgressBoxHasClosed_data() {
  QTest::addColumn<bool>("intoSource");
  QTest::addColumn<QString>("report");
  // The save dialog given the source's own name, and replacing it agreed to.
  QTest::newRow("into the source file") << true << "Cannot dump into %1: it is the source file.";
  // A big-endian reading heard and stopped: WAV stores it little-endian.
  QTest::newRow("samples converted")
      << false << "%1 was written as 16-bit signed little-endian; the samples are the same.";
}

// The writer's box and the progress box never stand together: the worker,
// held until its progress box is up, raises its report and ends without
// waiting on it, and the report comes up once the progress box is gone.
void DumpProgressTest::aReportOfTheDumpComesUpOnceItsProgressBoxHasClosed() {
  QFETCH(bool, intoSource);
  QFETCH(QString, report);
  const std::string source = temp_->File("src.bin");
  WriteFileBytes(source, PatternBytes(400000));
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(source));
  if (!intoSource) {
    dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("1"));
    auto* encodings = static_cast<QComboBox*>(dlg_->GetDlgItem(IDC_ENCODING));
    encodings->setCurrentIndex(encodings->findText(QStringLiteral("signed")));
    auto* orders = static_cast<QComboBox*>(dlg_->GetDlgItem(IDC_BYTE_ORDER));
    orders->setCurrentIndex(orders->findText(QStringLiteral("big")));
    QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
    QTest::mouseClick(Button(IDC_STOP), Qt::LeftButton);
  }
  // The program's own boxes, not the suite's recorder.
  const ErrorPresenter errors = SetErrorPresenter(ShowErrorBox);
  const NoticePresenter notices = SetNoticePresenter(ShowNoticeBox);
  auto restore = qScopeGuard([&] {
    SetErrorPresenter(errors);
    SetNoticePresenter(notices);
  });
  InstallWorkerGate();

  const QString target = intoSource ? QString::fromStdString(source) : Folder() + "/out.wav";
  bool progressSeen = false;
  QString shown;
  bool progressUp = true;
  bool workerRunning = true;
  const QString folder = Folder();
  OnNextModal<QFileDialog>([&](QFileDialog* save) {
    OnNextWindow<QDialog>(
        [this]() -> QWidget* {
          QWidget* modal = QApplication::activeModalWidget();
          if (modal == nullptr || modal->findChild<QProgressBar*>() == nullptr) return nullptr;
          return gate_->Inside() > 0 ? modal : nullptr;
        },
        [&](QDialog* box) {
          progressSeen = true;
          QPointer<QDialog> progress(box);
          OnNextModal<QMessageBox>([&, progress](QMessageBox* raised) {
            shown = raised->text();
            progressUp = progress && progress->isVisible();
            workerRunning = dlg_->DumpJob()->Running();
            raised->accept();
          });
          gate_->OpenGate();
        });
    if (intoSource) {
      OnNextModal<QMessageBox>([](QMessageBox* ask) { ask->button(QMessageBox::Yes)->click(); });
    }
    TypeIntoFileDialog(save, folder,
                       intoSource ? QStringLiteral("src.bin") : QStringLiteral("out.wav"));
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);

  QVERIFY(progressSeen);
  QCOMPARE(shown, report.arg(target));
  QVERIFY(!progressUp);
  QVERIFY(!workerRunning);
  QCOMPARE(ReadFileBytes(source), PatternBytes(400000));
  QTRY_COMPARE(dlg_->DumpJob()->Workers(), std::size_t{0});
}

// The last 100,000 bytes of a 3 GB file, typed in the command line's
// numbers, behind the RF64 header that sizes beyond RIFF's get (the limit
// lowered, so that no 4 GiB need be written).
void DumpProgressTest::dumpReachesTheEndOfA3GBFileInRf64() {
  constexpr uint64_t kLength = 3000000000;
  constexpr uint64_t kCount = 100000;
  const std::vector<uint8_t> tail = PatternBytes(kCount, 4);
  const std::string source = temp_->File("large.bin");
  {
    std::FILE* file = std::fopen(source.c_str(), "wb");
    QVERIFY(file != nullptr);
    QCOMPARE(::fseeko(file, static_cast<off_t>(kLength - kCount), SEEK_SET), 0);
    QCOMPARE(std::fwrite(tail.data(), 1, tail.size(), file), tail.size());
    std::fclose(file);
  }
  SetRiffSizeLimit(1000);
  auto restore = qScopeGuard([] { SetRiffSizeLimit(kRiffSizeLimit); });
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(source));
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("2999900000"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("100kB"));
  QString offered;
  OnNextModal<QFileDialog>([&](QFileDialog* save) {
    const QStringList selected = save->selectedFiles();
    offered = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
    QTest::keyClick(save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  QVERIFY(errors_->messages().empty());
  QCOMPARE(offered, QStringLiteral("large.bin-0xB2CED760.wav"));

  const std::vector<uint8_t> written = ReadFileBytes(temp_->File("large.bin-0xB2CED760.wav"));
  QCOMPARE(written.size(), static_cast<std::size_t>(80 + kCount));
  QCOMPARE(std::string(written.begin(), written.begin() + 4), std::string("RF64"));
  uint64_t dataSize = 0;
  for (int i = 7; i >= 0; --i) dataSize = dataSize << 8 | written[28 + static_cast<std::size_t>(i)];
  QCOMPARE(dataSize, kCount);
  QCOMPARE(std::string(written.begin() + 72, written.begin() + 76), std::string("data"));
  QVERIFY(std::equal(written.begin() + 80, written.end(), tail.begin()));
  QVERIFY(dlg_->GetDlgItemText(IDC_GUESS_STATUS).contains(QStringLiteral("100,000 bytes")));
}

void DumpProgressTest::saveDialogOpensBesideTheSourceNamedAfterTheRange_data() {
  QTest::addColumn<QString>("offset");
  QTest::addColumn<QString>("count");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("line");
  QTest::newRow("to the end") << "300000"
                              << "0"
                              << "game.dat-0x493E0.wav"
                              << "Wrote game.dat-0x493E0.wav: 100,000 bytes, 0.57 seconds.";
  QTest::newRow("a stretch") << "100"
                             << "176400"
                             << "game.dat-0x64-0x2B174.wav"
                             << "Wrote game.dat-0x64-0x2B174.wav: 176,400 bytes, 1.00 seconds.";
  QTest::newRow("whole file") << "0"
                              << "0"
                              << "game.dat-0x0.wav"
                              << "Wrote game.dat-0x0.wav: 400,000 bytes, 2.27 seconds.";
}

void DumpProgressTest::saveDialogOpensBesideTheSourceNamedAfterTheRange() {
  QFETCH(QString, offset);
  QFETCH(QString, count);
  QFETCH(QString, name);
  QFETCH(QString, line);
  const std::filesystem::path sub = temp_->path() / "data";
  std::filesystem::create_directory(sub);
  const std::vector<uint8_t> bytes = PatternBytes(400000);
  WriteFileBytes((sub / "game.dat").string(), bytes);
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString((sub / "game.dat").string()));
  dlg_->SetDlgItemText(IDC_OFFSET, offset);
  dlg_->SetDlgItemText(IDC_LENGTH, count);

  QString folderShown;
  QString nameShown;
  OnNextModal<QFileDialog>([&](QFileDialog* save) {
    folderShown = save->directory().absolutePath();
    const QStringList selected = save->selectedFiles();
    nameShown = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
    // As it is offered: Enter in the name box.
    QTest::keyClick(save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  QCOMPARE(folderShown, QString::fromStdString(sub.string()));
  QCOMPARE(nameShown, name);
  QVERIFY(errors_->messages().empty());
  const std::vector<uint8_t> written = ReadFileBytes((sub / name.toStdString()).string());
  const uint64_t start = offset.toULongLong();
  const uint64_t length = count == "0" ? bytes.size() - start : count.toULongLong();
  QCOMPARE(written.size(), static_cast<std::size_t>(44 + length));
  QVERIFY(std::equal(written.begin() + 44, written.end(), bytes.begin() + start));
  QCOMPARE(dlg_->GetDlgItemText(IDC_GUESS_STATUS), line);
}

QTEST_MAIN(DumpProgressTest)
#include "dump_progress_test.moc"
