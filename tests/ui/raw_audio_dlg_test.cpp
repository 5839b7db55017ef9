#include "ui/raw_audio_dlg.h"

#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/start_up.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "platform/dsound/manual_output.h"
#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/layer_faults.h"
#include "support/temp_dir.h"
#include "ui/about_dlg.h"
#include "ui/error_box.h"
#include "ui/file_map_widget.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

// What the engine feeds at a time: a fifth of its ring.
constexpr uint64_t kChunk = 419'430;

struct HeaderFormat {
  int channels;
  int bitsPerSample;
  int samplesPerSecond;
};

// Reads the fields at their fixed places in a plain 44-byte wave header: channels at 22, rate at
// 24, bits at 34, low byte first. A rate of 44100 is stored as 44 AC 00 00 in hex, so le16(24)
// gives 0xAC44 and le16(26) gives 0. A file shorter than the header yields -1 in all three fields,
// which no expected format matches.
HeaderFormat FormatOfWaveFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < 44) return {-1, -1, -1};
  auto le16 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
  auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  return {le16(22), le16(34), le32(24)};
}

// The names the dialog lists in the folder it shows.
QStringList Listed(QFileDialog* dialog) {
  QStringList names;
  // The view is found by the object name Qt gives it inside its own file dialog, so this works
  // only while that dialog is used and not a native one. If the view is not found, the list is
  // empty and the caller's wait runs out.
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  if (view == nullptr) return names;
  // The model holds more than the folder on show; counting rows under the view's root index keeps
  // to that folder, after the name filter.
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row) {
    names << view->model()->index(row, 0, root).data().toString();
  }
  return names;
}

// Counts the direct entries of the folder, subfolders included, without going down into them.
std::size_t FilesIn(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

}  // namespace

class RawAudioDlgTest : public DialogTestBase {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void startsWithDefaultTextsAndTimer();
  void focusStartsOnExitAndTabFollowsTemplate();
  void enterInABoxPressesListen();
  void enterOnExitClosesTheDialog();
  void accessKeysPressTheirButtons_data();
  void accessKeysPressTheirButtons();
  void numberBoxesReadAsTheDialogDoes();
  void listenStoresTheThreeBoxesInOrder();
  void fileNameIsCutTo1023Characters();
  void dumpCarriesTheFormatOfTheLastListen();
  void cancelledDumpWritesNothingAndKeepsTheSource();
  void dumpOverAFileThatCannotBeReplacedAsksFirst();
  void browseFillsTheFileNameOnConfirmOnly();
  void allFilesListsNamesWithoutADot();
  void stopWithNothingLoadedChangesNothing();
  void systemCommands_data();
  void systemCommands();
  void aboutBoxShowsIconVersionAndOk();
  void streamTimerTicksInsideModalLoops_data();
  void streamTimerTicksInsideModalLoops();
  void streamTimerRunsOnlyWhileAStreamPlays_data();
  void streamTimerRunsOnlyWhileAStreamPlays();
  void streamTimerFollowsTheFormat();
  void streamTimerWakesOnlyWhenTheRingNeedsFeeding();
  void streamTimerWakesForThePlayHeadOnlyWhileItShows();
  void outputThatStaysAwayIsNamedInTheStatusLine();
  void contextMenuOffersTheAboutEntry();
  void closingWhilePlayingSilencesAtOnce_data();
  void closingWhilePlayingSilencesAtOnce();
  void dialogIsCentredAndGrowsFromItsFirstSize();
  void droppedFileFillsOnlyTheFileBox_data();
  void droppedFileFillsOnlyTheFileBox();

 private:
  // Writes the source file and selects bytes [100, 1100) of it.
  std::vector<uint8_t> SelectSource();
  // Presses Dump and saves as name in the temporary folder.
  void DumpAs(const QString& name);

  // The file dialogs driven here would keep their history in the real
  // user's settings otherwise.
  SettingsSandbox settings_;
};

void RawAudioDlgTest::init() {
  StartTest();
}

void RawAudioDlgTest::cleanup() {
  EndTest();
}

// Fills the boxes through dlg_, which must already exist, and presses nothing, so the source is
// opened only by a later Listen or Dump. The returned copy is what a dump of the selection should
// hold.
std::vector<uint8_t> RawAudioDlgTest::SelectSource() {
  const std::vector<uint8_t> bytes = PatternBytes(4000, 7);
  WriteFileBytes(temp_->File("source.bin"), bytes);
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("source.bin")));
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("100"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("1000"));
  // The end is exclusive: 1100 - 100 = 1000 bytes, the same as the length box.
  return std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 1100);
}

// Leaves the boxes as they are and checks the save dialog's set-up on each use. The name may come
// without an ending: the default suffix turns "before" into before.wav, the name the caller then
// looks for.
void RawAudioDlgTest::DumpAs(const QString& name) {
  const QString folder = QString::fromStdString(temp_->path().string());
  OnNextModal<QFileDialog>([folder, name](QFileDialog* save) {
    // A failed QCOMPARE below leaves only this lambda. The guard then rejects the dialog, so that
    // the click on Dump can return and the test ends instead of hanging.
    auto closeAnyway = qScopeGuard([save] {
      if (save->isVisible()) save->reject();
    });
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->defaultSuffix(), QStringLiteral("wav"));
    QCOMPARE(save->nameFilters(), QStringList({QStringLiteral("Wave files (*.wav)"),
                                               QStringLiteral("All files (*.*)")}));
    QCOMPARE(save->selectedNameFilter(), QStringLiteral("Wave files (*.wav)"));
    QVERIFY(!save->testOption(QFileDialog::DontConfirmOverwrite));
    TypeIntoFileDialog(save, folder, name);
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
}

void RawAudioDlgTest::startsWithDefaultTextsAndTimer() {
  Open();
  QCOMPARE(dlg_->GetDlgItemText(IDC_CHANNELS), QStringLiteral("2"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_BITS), QStringLiteral("16"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_RATE), QStringLiteral("44100"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_FILENAME), QStringLiteral("data.bin"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_OFFSET), QStringLiteral("0"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_LENGTH), QStringLiteral("0"));
  QCOMPARE(dlg_->windowTitle(), QStringLiteral("MIRVO"));
  QVERIFY(!dlg_->windowIcon().isNull());

  // The sound system came up for this very window.
  QCOMPARE(g_soundSystem.ownerWindow, static_cast<HWND>(static_cast<QWidget*>(dlg_.get())));
  QCOMPARE(g_soundSystem.slotCount, 1);

  // Ready, but at rest: nothing wakes the program while nothing plays.
  const QTimer* timer = dlg_->StreamTimer();
  QVERIFY(timer != nullptr);
  QVERIFY(!timer->isActive());
  // Qt's default coarse timers may be off by about five percent; a precise one keeps to the
  // millisecond as far as the system can.
  QCOMPARE(timer->timerType(), Qt::PreciseTimer);
  QVERIFY(errors_->messages().empty());
}

void RawAudioDlgTest::focusStartsOnExitAndTabFollowsTemplate() {
  Open();
  QCOMPARE(QApplication::focusWidget(), dlg_->GetDlgItem(IDOK));

  // The encoding lists, the guesses and the sounds follow today's controls;
  // the file map comes after every control of the template.
  const QList<int> expected = {
      IDC_LISTEN, IDC_CHANNELS,    IDC_BITS,       IDC_RATE,     IDC_STOP,     IDC_FILENAME,
      IDC_OFFSET, IDC_LENGTH,      IDC_BROWSE,     IDC_DUMP,     IDC_ENCODING, IDC_BYTE_ORDER,
      IDC_GUESS,  IDC_FIND_SOUNDS, IDC_GUESS_LIST, IDC_FILE_MAP, IDOK};
  for (const int id : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The keys go to the table shown, not to the tabs that hold it.
    QWidget* wanted = id == IDC_FILE_MAP     ? dlg_->FileMap()
                      : id == IDC_GUESS_LIST ? dlg_->ShownTable()
                                             : dlg_->GetDlgItem(id);
    QCOMPARE(QApplication::focusWidget(), wanted);
  }

  // A focused button is the default for as long as it has the focus; from
  // a box, Listen is.
  Edit(IDC_RATE)->setFocus();
  QVERIFY(Button(IDC_LISTEN)->isDefault());
  for (const int id : {IDOK, IDC_STOP, IDC_BROWSE, IDC_DUMP}) QVERIFY(!Button(id)->isDefault());
}

void RawAudioDlgTest::enterInABoxPressesListen() {
  Open();
  QSignalSpy listen(Button(IDC_LISTEN), &QPushButton::clicked);
  QSignalSpy exit(Button(IDOK), &QPushButton::clicked);
  // One box from the format, the file and the range group each; every Return has to add one click,
  // so the count must end at three.
  for (const int id : {IDC_CHANNELS, IDC_FILENAME, IDC_LENGTH}) {
    Edit(id)->setFocus();
    QTest::keyClick(Edit(id), Qt::Key_Return);
  }
  QCOMPARE(listen.count(), 3);
  QCOMPARE(exit.count(), 0);
  QVERIFY(dlg_->isVisible());
}

void RawAudioDlgTest::enterOnExitClosesTheDialog() {
  Open();
  QSignalSpy listen(Button(IDC_LISTEN), &QPushButton::clicked);
  // Opening put the focus on Exit, so the key goes there without any set-up. Here Exit, not
  // Listen, takes Enter.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QVERIFY(!dlg_->isVisible());
  QCOMPARE(dlg_->result(), IDOK);
  QCOMPARE(listen.count(), 0);
}

void RawAudioDlgTest::accessKeysPressTheirButtons_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("id");
  QTest::newRow("Alt+L") << int(Qt::Key_L) << IDC_LISTEN;
  QTest::newRow("Alt+S") << int(Qt::Key_S) << IDC_STOP;
  QTest::newRow("Alt+B") << int(Qt::Key_B) << IDC_BROWSE;
  QTest::newRow("Alt+D") << int(Qt::Key_D) << IDC_DUMP;
  QTest::newRow("Alt+X") << int(Qt::Key_X) << IDOK;
  QTest::newRow("Alt+G") << int(Qt::Key_G) << IDC_GUESS;
}

void RawAudioDlgTest::accessKeysPressTheirButtons() {
  QFETCH(int, key);
  QFETCH(int, id);
  Open();
  QSignalSpy clicked(Button(id), &QPushButton::clicked);
  // Browse and Dump open a file dialog (Dump only once data.bin opens): close it.
  QPointer<QTimer> closer = OnNextModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  // The key is sent to a text box, so the row also shows that a shortcut works from there and is
  // not taken as typing.
  QTest::keyClick(Edit(IDC_FILENAME), static_cast<Qt::Key>(key), Qt::AltModifier);
  // Clicked while the key is handled, not by a delayed animated click.
  QCOMPARE(clicked.count(), 1);
  // Only some rows open a file dialog. Where none came, the timer is still waiting and could close
  // a dialog of a later row; where it has already gone, the QPointer is null and the delete does
  // nothing.
  delete closer;
}

// The reading itself is tested by its table on its own; this is the one row
// that goes through a box and a button.
void RawAudioDlgTest::numberBoxesReadAsTheDialogDoes() {
  Open();
  // The leading space is skipped, the minus is kept and reading stops at the H, giving -44100. The
  // value is far outside any real channel count, yet it is stored as read.
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral(" -44100Hz"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QCOMPARE(g_playbackFormat.channels, -44100);
}

void RawAudioDlgTest::listenStoresTheThreeBoxesInOrder() {
  Open();
  const std::vector<uint8_t> selected = SelectSource();
  // Three different values, none of them a default, so that swapped or untouched fields would
  // show.
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("1"));
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("8"));
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("8000"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QCOMPARE(g_playbackFormat.channels, 1);
  QCOMPARE(g_playbackFormat.bitsPerSample, 8);
  QCOMPARE(g_playbackFormat.samplesPerSecond, 8000);
  // The device took the format and the engine holds the clamped range.
  QCOMPARE(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);
  // The file has 4000 bytes, so the range of 1000 from offset 100 fits and is stored without being
  // cut.
  QCOMPARE(g_sourceSelection.startOffset, 100);
  QCOMPARE(g_sourceSelection.byteCount, 1000);
  QVERIFY(g_streamState.header != nullptr);
  QVERIFY(errors_->messages().empty());
}

void RawAudioDlgTest::fileNameIsCutTo1023Characters() {
  Open();
  // A real file whose full path is exactly 1023 characters long.
  std::filesystem::path path = temp_->path();
  while (path.string().size() < 1023 - 120) path /= std::string(100, 'd');
  std::filesystem::create_directories(path);
  // With a short temporary folder the loop above ends at a length from 903 to 1003, as each step
  // adds 101. One character goes to the separator and the rest to the name: a folder path of 950
  // gives 1023 - 950 - 1 = 72, and 950 + 1 + 72 = 1023. The name thus has 19 to 119 characters,
  // within the usual limit of 255 for one name.
  const std::size_t rest = 1023 - path.string().size() - 1;
  path /= std::string(rest, 'f');
  QCOMPARE(path.string().size(), std::size_t{1023});
  WriteFileBytes(path.string(), PatternBytes(64));

  // The box holds 1027 characters. No file has that whole name, so the save dialog can open only
  // if the last four were cut off before the source was opened.
  dlg_->SetDlgItemText(IDC_FILENAME,
                       QString::fromStdString(path.string()) + QStringLiteral("tail"));
  bool saveDialogShown = false;
  OnNextModal<QFileDialog>([&](QFileDialog* save) {
    saveDialogShown = true;
    save->reject();
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  QVERIFY(saveDialogShown);
  QVERIFY(errors_->messages().empty());
  QVERIFY(g_sourceSelection.descriptor >= 0);
  // Offset and length are still 0 here, and a length of 0 selects the whole file, hence all 64
  // bytes.
  QCOMPARE(g_sourceSelection.byteCount, 64);
}

void RawAudioDlgTest::dumpCarriesTheFormatOfTheLastListen() {
  Open();
  const std::vector<uint8_t> selected = SelectSource();
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("1"));
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("8"));
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("8000"));

  // The boxes already say 1, 8 and 8000, but nothing has been played yet, so this dump must still
  // carry the starting format of 2 channels, 16 bits and 44100.
  DumpAs(QStringLiteral("before"));
  const std::string before = temp_->File("before.wav");
  QVERIFY(std::filesystem::exists(before));
  HeaderFormat format = FormatOfWaveFile(before);
  QCOMPARE(format.channels, 2);
  QCOMPARE(format.bitsPerSample, 16);
  QCOMPARE(format.samplesPerSecond, 44100);
  const std::vector<uint8_t> written = ReadFileBytes(before);
  // The samples follow the 44 header bytes unchanged; the format affects the header, not the data.
  QVERIFY(std::vector<uint8_t>(written.begin() + 44, written.end()) == selected);

  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  DumpAs(QStringLiteral("after"));
  format = FormatOfWaveFile(temp_->File("after.wav"));
  QCOMPARE(format.channels, 1);
  QCOMPARE(format.bitsPerSample, 8);
  QCOMPARE(format.samplesPerSecond, 8000);

  // Boxes changed without a Listen leave the dump's format alone.
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("2"));
  // The bits box is left at 8 and is therefore not checked again below; channels and rate are
  // enough to tell the old format from the new.
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("22050"));
  DumpAs(QStringLiteral("unchanged"));
  format = FormatOfWaveFile(temp_->File("unchanged.wav"));
  QCOMPARE(format.channels, 1);
  QCOMPARE(format.samplesPerSecond, 8000);
  QVERIFY(errors_->messages().empty());
}

void RawAudioDlgTest::cancelledDumpWritesNothingAndKeepsTheSource() {
  Open();
  SelectSource();
  OnNextModal<QFileDialog>([](QFileDialog* save) { save->reject(); });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  // The one entry is source.bin. A target or a temporary file left beside it would raise the
  // count.
  QCOMPARE(FilesIn(temp_->path()), std::size_t{1});
  QVERIFY(g_sourceSelection.descriptor >= 0);
  QVERIFY(errors_->messages().empty());
}

// Where the file can only be written over, a failure midway would lose it:
// the dialog asks first, and No leaves the file as it was.
void RawAudioDlgTest::dumpOverAFileThatCannotBeReplacedAsksFirst() {
  Open();
  const std::vector<uint8_t> selection = SelectSource();
  const std::string folder = temp_->File("kept");
  QVERIFY(std::filesystem::create_directory(folder));
  const std::string target = folder + "/x.wav";
  const std::vector<uint8_t> old = PatternBytes(300, 3);
  WriteFileBytes(target, old);
  // An immutable folder refuses new, renamed and removed entries, while a file already in it can
  // still be opened and written. That is just the case where a finished file cannot be moved into
  // place. The command needs rights and a file system that supports it, so the test is skipped
  // where it fails.
  if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0) {
    QSKIP("chattr +i is not possible here");
  }
  // Must run on every way out, failed checks included: while the folder is immutable, the
  // temporary folder around it cannot be removed.
  auto writable = qScopeGuard([folder] { std::system(("chattr -i '" + folder + "'").c_str()); });
  // No comes first, while the file still has its old content to compare with; the round with Yes
  // overwrites it.
  for (const bool agree : {false, true}) {
    QString asked;
    // The file dialog's own "replace it?" first, then the dialog's question.
    std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
      if (box->text().contains(QStringLiteral("already exists"))) {
        // The handler serves one box only, so it registers itself again for the second question.
        // This comes before the click, because that question may open before the click returns.
        OnNextModal<QMessageBox>(answer);
        box->button(QMessageBox::Yes)->click();
        return;
      }
      asked = box->text();
      box->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
    };
    OnNextModal<QFileDialog>([&](QFileDialog* save) {
      // Registered from inside the file dialog's script, as the question about replacing comes up
      // while the name is being confirmed.
      OnNextModal<QMessageBox>(answer);
      TypeIntoFileDialog(save, QString::fromStdString(folder), QStringLiteral("x.wav"));
    });
    QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
    QTRY_VERIFY(!asked.isEmpty());
    QCOMPARE(asked, QString::fromStdString(target) +
                        QStringLiteral(" cannot be replaced; it can only be written over. If the "
                                       "dump fails midway, its old content is lost.\n\nWrite "
                                       "over it?"));
    QVERIFY(errors_->messages().empty());
    if (!agree) {
      QCOMPARE(ReadFileBytes(target), old);
    } else {
      const std::vector<uint8_t> written = ReadFileBytes(target);
      // 44 + 1000 = 1044 bytes, more than the 300 of the old file; the exact size also shows that
      // nothing is left over from it.
      QCOMPARE(written.size(), 44 + selection.size());
      QVERIFY(std::equal(selection.begin(), selection.end(), written.begin() + 44));
    }
  }
}

void RawAudioDlgTest::browseFillsTheFileNameOnConfirmOnly() {
  Open();
  const QString folder = QString::fromStdString(temp_->path().string());
  // First round: a rejected dialog must leave the default name in the box. The second round then
  // confirms a name.
  OnNextModal<QFileDialog>([](QFileDialog* open) { open->reject(); });
  QTest::mouseClick(Button(IDC_BROWSE), Qt::LeftButton);
  QCOMPARE(dlg_->GetDlgItemText(IDC_FILENAME), QStringLiteral("data.bin"));

  // The file need not exist; the box gets the full path.
  OnNextModal<QFileDialog>([folder](QFileDialog* open) {
    auto closeAnyway = qScopeGuard([open] {
      if (open->isVisible()) open->reject();
    });
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open->nameFilters(), QStringList{QStringLiteral("All files (*.*)")});
    TypeIntoFileDialog(open, folder, QStringLiteral("not-there"));
  });
  QTest::mouseClick(Button(IDC_BROWSE), Qt::LeftButton);
  QCOMPARE(dlg_->GetDlgItemText(IDC_FILENAME), folder + QStringLiteral("/not-there"));
}

void RawAudioDlgTest::allFilesListsNamesWithoutADot() {
  Open();
  SelectSource();
  for (const char* name : {"noext", "sound.wav"}) WriteFileBytes(temp_->File(name), {1, 2, 3});
  const QString folder = QString::fromStdString(temp_->path().string());

  OnNextModal<QFileDialog>([folder](QFileDialog* open) {
    // This script never closes the dialog itself, so the guard can reject without asking whether
    // it is still visible.
    auto closeAnyway = qScopeGuard([open] { open->reject(); });
    open->setDirectory(folder);
    // The folder is read in the background, so the names may appear only after some turns of the
    // event loop. Once one has been found by waiting, the next can be checked directly.
    QTRY_VERIFY(Listed(open).contains(QStringLiteral("noext")));
    QVERIFY(Listed(open).contains(QStringLiteral("source.bin")));
  });
  QTest::mouseClick(Button(IDC_BROWSE), Qt::LeftButton);

  OnNextModal<QFileDialog>([folder](QFileDialog* save) {
    auto closeAnyway = qScopeGuard([save] { save->reject(); });
    save->setDirectory(folder);
    // Waiting for the wave file first gives the next line its meaning: the folder has been read by
    // then, so a missing "noext" is due to the filter and not to a list still empty.
    QTRY_VERIFY(Listed(save).contains(QStringLiteral("sound.wav")));
    QVERIFY(!Listed(save).contains(QStringLiteral("noext")));
    // The user picks the second entry, "All files (*.*)".
    auto* types = save->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    types->setFocus();
    // A key press is used because Qt's dialog applies the filter when the user activates an entry;
    // setting the index from code does not send that signal.
    QTest::keyClick(types, Qt::Key_Down);
    QCOMPARE(save->selectedNameFilter(), QStringLiteral("All files (*.*)"));
    QTRY_VERIFY(Listed(save).contains(QStringLiteral("noext")));
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
}

void RawAudioDlgTest::stopWithNothingLoadedChangesNothing() {
  Open();
  // Stop is pressed before any Listen, so there is no header, no source and no running stream to
  // act on. The checks below expect the resting values and no message.
  QTest::mouseClick(Button(IDC_STOP), Qt::LeftButton);
  QVERIFY(g_streamState.header == nullptr);
  QCOMPARE(g_streamState.playState, 0);
  QCOMPARE(g_streamState.forceStop, 0);
  QCOMPARE(g_sourceSelection.descriptor, -1);
  QVERIFY(errors_->messages().empty());
  QVERIFY(dlg_->isVisible());
}

// The output goes away while the dialog plays and does not come back: the
// stream ends after its grace, of a clock moved by hand, and the status line
// says why the sound stopped.
void RawAudioDlgTest::outputThatStaysAwayIsNamedInTheStatusLine() {
  Open();
  SelectSource();
  const QString before = dlg_->GetDlgItemText(IDC_GUESS_STATUS);
  std::chrono::steady_clock::time_point now{};
  SetStreamClock([&now] { return now; });
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QCOMPARE(g_streamState.playState, 2);
  dsound_manual::LoseDevice();
  dsound_manual::SetNoDevice(true);
  QTRY_VERIFY(g_streamState.lostSince.has_value());
  QCOMPARE(dlg_->GetDlgItemText(IDC_GUESS_STATUS), before);
  now += std::chrono::minutes(1);
  QTRY_VERIFY(!dlg_->StreamTimer()->isActive());
  const QString stopped = dlg_->GetDlgItemText(IDC_GUESS_STATUS);
  QVERIFY2(stopped.startsWith(
               QStringLiteral("The sound stopped: the sound server went away. Stopped at byte ")),
           qPrintable(stopped));
  QVERIFY(dlg_->FileMap()->ReadoutLabel()->text().isEmpty());
  QVERIFY(errors_->messages().empty());
}

void RawAudioDlgTest::systemCommands_data() {
  QTest::addColumn<unsigned>("command");
  QTest::addColumn<bool>("opensAbout");
  // The rows mark both edges of a block of sixteen: the lowest four bits of the command do not
  // count. 31 without them is 16 and opens the box, while 15 becomes 0 and 32 stays 32.
  QTest::newRow("15") << 15u << false;
  QTest::newRow("16") << 16u << true;
  QTest::newRow("31") << 31u << true;
  QTest::newRow("32") << 32u << false;
}

void RawAudioDlgTest::systemCommands() {
  QFETCH(unsigned, command);
  QFETCH(bool, opensAbout);
  Open();
  bool opened = false;
  QPointer<QTimer> waiting = OnNextModal<CAboutDlg>([&](CAboutDlg* about) {
    opened = true;
    about->accept();
  });
  dlg_->OnSysCommand(command, 0);
  // In the rows that open nothing, the timer would otherwise go on waiting with a reference to the
  // local variable "opened", which is gone once this test returns.
  delete waiting;
  QCOMPARE(opened, opensAbout);
  QVERIFY(dlg_->isVisible());
}

void RawAudioDlgTest::aboutBoxShowsIconVersionAndOk() {
  Open();
  bool checked = false;
  OnNextModal<CAboutDlg>([&](CAboutDlg* about) {
    auto closeAnyway = qScopeGuard([about] {
      if (about->isVisible()) about->reject();
    });
    WaitUntilActive(about);
    QCOMPARE(about->windowTitle(), QStringLiteral("About MIRVO"));
    QCOMPARE(about->parentWidget(), dlg_.get());
    // The labels are told apart by their order among the children: the icon first, the version
    // text second. A label added before them in the About box shifts both.
    auto* icon = qobject_cast<QLabel*>(about->findChildren<QLabel*>().value(0));
    QVERIFY(icon != nullptr);
    QVERIFY(!icon->pixmap().isNull());
    const QList<QLabel*> labels = about->findChildren<QLabel*>();
    QCOMPARE(labels.value(1)->text(), QStringLiteral("MIRVO Version 1.0"));
    auto* ok = qobject_cast<QPushButton*>(about->GetDlgItem(IDOK));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(QApplication::focusWidget(), ok);
    // Centred over the main dialog, give or take the frame, which is not
    // known before the first show.
    const QPoint offset = about->frameGeometry().center() - dlg_->frameGeometry().center();
    // The distance is the sum of both offsets, so 3 across and 4 down count as 7 and pass.
    QVERIFY2(offset.manhattanLength() <= 8,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
    checked = true;
    QTest::keyClick(ok, Qt::Key_Return);
  });
  dlg_->OnSysCommand(IDM_ABOUTBOX, 0);
  // Checks in the script run only if the box opens. This line catches the case where it never did,
  // which would otherwise pass unnoticed.
  QVERIFY(checked);
  QVERIFY(dlg_->isVisible());
}

void RawAudioDlgTest::streamTimerTicksInsideModalLoops_data() {
  QTest::addColumn<int>("box");
  QTest::newRow("About box") << 0;
  QTest::newRow("open dialog") << 1;
  QTest::newRow("error box") << 2;
}

void RawAudioDlgTest::streamTimerTicksInsideModalLoops() {
  QFETCH(int, box);
  Open();
  // Long enough that the ticks have more to feed after the first chunk.
  WriteFileBytes(temp_->File("long.bin"), PatternBytes(2000000, 5));
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("long.bin")));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("4000000"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  // The first chunk went out with the click; only a tick feeds the next.
  QCOMPARE(g_streamState.playState, 2);
  const uint64_t fedByListen = g_streamState.bytesFed;
  bool fedInside = false;
  OnNextModal<QDialog>([&](QDialog* modal) {
    fedInside =
        QTest::qWaitFor([fedByListen] { return g_streamState.bytesFed > fedByListen; }, 10000);
    modal->reject();
  });
  if (box == 0) dlg_->OnSysCommand(IDM_ABOUTBOX, 0);
  if (box == 1) QTest::mouseClick(Button(IDC_BROWSE), Qt::LeftButton);
  if (box == 2) {
    errors_.reset();
    InstallErrorBox();
    ShowError("%s", "while playing");
    SetErrorPresenter(nullptr);
    SetNoticePresenter(nullptr);
  }
  QVERIFY(fedInside);
  QVERIFY(dsound_manual::IsPlaying(g_soundSystem.slotTable[0]));
}

void RawAudioDlgTest::streamTimerRunsOnlyWhileAStreamPlays_data() {
  QTest::addColumn<int>("end");
  QTest::newRow("end of the data") << 0;
  QTest::newRow("Stop") << 1;
  QTest::newRow("refused format") << 2;
  QTest::newRow("missing file") << 3;
  QTest::newRow("Dump") << 4;
}

void RawAudioDlgTest::streamTimerRunsOnlyWhileAStreamPlays() {
  QFETCH(int, end);
  Open();
  const std::vector<uint8_t> selected = SelectSource();
  const QTimer* timer = dlg_->StreamTimer();
  QVERIFY(!timer->isActive());

  // Listen feeds the first chunk at once and starts the ticks.
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QCOMPARE(g_streamState.playState, 2);
  QCOMPARE(g_streamState.bytesFed, uint64_t{selected.size()});
  QVERIFY(dsound_manual::IsPlaying(g_soundSystem.slotTable[0]));
  QVERIFY(timer->isActive());
  QVERIFY(timer->interval() <= S_StreamRestFor(0).count());

  if (end == 0) dsound_manual::Advance(2 * selected.size());
  if (end == 1) QTest::mouseClick(Button(IDC_STOP), Qt::LeftButton);
  if (end == 2) {
    dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("12"));
    QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  }
  if (end == 3) {
    dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("missing.bin")));
    QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  }
  if (end == 4) {
    OnNextModal<QFileDialog>([](QFileDialog* save) { save->reject(); });
    QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  }

  QTRY_VERIFY(!timer->isActive());
  QCOMPARE(g_streamState.playState, 0);
  // A cancelled dump keeps the source it opened; every other end closes it.
  if (end != 4) QCOMPARE(g_sourceSelection.descriptor, -1);
  QCOMPARE(dsound_manual::IsPlaying(g_soundSystem.slotTable[0]), false);
}

// Once the first wake has filled the ring, the timer rests as long as the
// ring allows: shorter at a high byte rate than at CD rate, and never past
// what the engine can rest.
void RawAudioDlgTest::streamTimerFollowsTheFormat() {
  Open();
  WriteFileBytes(temp_->File("long.bin"), PatternBytes(4'000'000, 7));
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("long.bin")));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("4000000"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QTRY_VERIFY(g_streamState.bytesFed > kChunk);
  QVERIFY(dlg_->StreamTimer()->isActive());
  const int atCdRate = dlg_->StreamTimer()->interval();
  QVERIFY(atCdRate <= S_StreamRestFor(0).count());
  QTest::mouseClick(Button(IDC_STOP), Qt::LeftButton);

  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("8"));
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("32"));
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("384000"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QTRY_VERIFY(g_streamState.bytesFed > kChunk);
  QVERIFY(dlg_->StreamTimer()->isActive());
  QVERIFY(dlg_->StreamTimer()->interval() <= S_StreamRestFor(0).count());
  QVERIFY(dlg_->StreamTimer()->interval() < atCdRate);
}

// The play head wakes the timer sooner than the engine would only while the
// map shows the file that plays: not while another file is mapped, and at
// once again when the playing one is mapped back.
void RawAudioDlgTest::streamTimerWakesForThePlayHeadOnlyWhileItShows() {
  Open();
  WriteFileBytes(temp_->File("long.bin"), PatternBytes(4'000'000, 7));
  WriteFileBytes(temp_->File("other.bin"), PatternBytes(4000, 7));
  const QString playing = QString::fromStdString(temp_->File("long.bin"));
  dlg_->SetDlgItemText(IDC_FILENAME, playing);
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("4000000"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QTRY_VERIFY(g_streamState.bytesFed > kChunk);
  const QTimer* timer = dlg_->StreamTimer();
  QVERIFY(timer->isActive());
  QVERIFY(timer->interval() < S_StreamRestFor(0).count());

  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("other.bin")));
  QVERIFY(S_IsStreaming(0));
  QCOMPARE(timer->interval(), S_StreamRestFor(0).count());

  dsound_manual::Advance(17640);
  dlg_->SetDlgItemText(IDC_FILENAME, playing);
  QVERIFY(timer->interval() < S_StreamRestFor(0).count());
  // The head lands where the sound is without anyone asking the map.
  QTRY_COMPARE(dlg_->FileMap()->ReadoutLabel()->text(),
               QStringLiteral("byte 17,640 \u00b7 0:00.10 of 0:22.68"));
}

// With no play head on show, the timer wakes only for the engine: about
// once a chunk, not four times, over a sound of a few chunks played to its
// end. The output plays, between wakes, as long as the timer rested.
void RawAudioDlgTest::streamTimerWakesOnlyWhenTheRingNeedsFeeding() {
  Open();
  constexpr int kBytesPerSecond = 384000 * 2 * 2;
  WriteFileBytes(temp_->File("long.bin"), PatternBytes(kBytesPerSecond, 7));
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("long.bin")));
  dlg_->SetDlgItemText(IDC_LENGTH, QString::number(kBytesPerSecond));
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("384000"));
  dlg_->FileMap()->hide();
  const QTimer* timer = dlg_->StreamTimer();
  QSignalSpy wakes(timer, &QTimer::timeout);
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QVERIFY(timer->isActive());
  for (int guard = 0; timer->isActive() && guard < 100; ++guard) {
    dsound_manual::Advance(static_cast<std::size_t>(timer->interval()) * kBytesPerSecond / 1000);
    QVERIFY(wakes.wait(10000));
  }
  QVERIFY(!timer->isActive());
  QVERIFY(g_streamState.playedOut);
  const uint64_t chunks = (kBytesPerSecond + kChunk - 1) / kChunk;
  QVERIFY2(static_cast<uint64_t>(wakes.count()) <= 2 * chunks + 1,
           qPrintable(QString::number(wakes.count())));
}

void RawAudioDlgTest::contextMenuOffersTheAboutEntry() {
  Open();
  const QList<QAction*> actions = dlg_->GetSystemMenu()->actions();
  QCOMPARE(actions.size(), 2);
  QVERIFY(actions[0]->isSeparator());
  QCOMPARE(actions[1]->text(), QStringLiteral("&About MIRVO..."));

  // The Menu key, Shift+F10 and a right click on the background pop it up.
  for (int way = 0; way < 3; ++way) {
    QMenu* popped = nullptr;
    QPointer<QTimer> waiting = OnNextPopup<QMenu>([&](QMenu* menu) {
      popped = menu;
      menu->close();
    });
    // Keys reach the window's shortcuts only once it is active again after
    // the menu before; on a busy machine one can still be lost on the way,
    // so a key that popped nothing is pressed again.
    // A closed menu does not always hand the activation back at once.
    for (int attempt = 0; attempt < 5 && popped == nullptr; ++attempt) {
      dlg_->activateWindow();
      WaitUntilActive(dlg_.get());
      if (way == 0) QTest::keyClick(Edit(IDC_OFFSET), Qt::Key_Menu);
      if (way == 1) QTest::keyClick(Button(IDOK), Qt::Key_F10, Qt::ShiftModifier);
      if (way == 2) QTest::mouseClick(dlg_->windowHandle(), Qt::RightButton, {}, QPoint(3, 3));
      if (QTest::qWaitFor([&] { return popped != nullptr; }, 3000)) break;
    }
    QVERIFY(popped != nullptr);
    delete waiting;
    QCOMPARE(popped, dlg_->GetSystemMenu());
  }

  bool opened = false;
  OnNextModal<CAboutDlg>([&](CAboutDlg* about) {
    opened = true;
    about->accept();
  });
  actions[1]->trigger();
  QVERIFY(opened);
}

void RawAudioDlgTest::closingWhilePlayingSilencesAtOnce_data() {
  QTest::addColumn<int>("way");
  QTest::addColumn<int>("result");
  QTest::newRow("Exit") << 0 << IDOK;
  QTest::newRow("Escape") << 1 << IDCANCEL;
  QTest::newRow("close button") << 2 << IDCANCEL;
}

void RawAudioDlgTest::closingWhilePlayingSilencesAtOnce() {
  QFETCH(int, way);
  QFETCH(int, result);
  // Made here and not opened, since DoModal has to show it and run its event loop. The helpers
  // used in the script go through dlg_, which is the same object as "running".
  dlg_ = std::make_unique<CRawAudioDlg>();
  bool wasPlaying = false;
  OnNextModal<CRawAudioDlg>([&](CRawAudioDlg* running) {
    auto closeAnyway = qScopeGuard([running] {
      if (running->isVisible()) running->reject();
    });
    SelectSource();
    QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
    // Recorded here and checked after DoModal. Without it a stream that never started would pass
    // the checks for silence.
    wasPlaying = QTest::qWaitFor([] { return g_streamState.playState == 2; }, 10000) &&
                 dsound_manual::IsPlaying(g_soundSystem.slotTable[0]);
    if (way == 0) QTest::mouseClick(Button(IDOK), Qt::LeftButton);
    if (way == 1) QTest::keyClick(Edit(IDC_RATE), Qt::Key_Escape);
    if (way == 2) running->close();
  });
  // The result tells the ways apart: only Exit gives IDOK, Escape and the close button give
  // IDCANCEL. All three have to stop the sound.
  QCOMPARE(dlg_->DoModal(), result);
  QVERIFY(wasPlaying);
  // Checked at once and not by waiting: the sound has to be off by the time DoModal returns, when
  // no more ticks could stop it.
  QVERIFY(!dsound_manual::IsPlaying(g_soundSystem.slotTable[0]));
  QCOMPARE(g_streamState.playState, 0);
  QCOMPARE(g_sourceSelection.descriptor, -1);
  QVERIFY(!dlg_->StreamTimer()->isActive());
}

void RawAudioDlgTest::dialogIsCentredAndGrowsFromItsFirstSize() {
  dlg_ = std::make_unique<CRawAudioDlg>();
  QRect frame;
  QSize first;
  QSize minimum;
  QSize maximum;
  Qt::WindowFlags flags;
  OnNextModal<CRawAudioDlg>([&](CRawAudioDlg* running) {
    // The sizes and flags are copied while the dialog is on screen and compared after it has
    // closed, so a failed check cannot leave it open.
    frame = running->frameGeometry();
    first = running->size();
    minimum = running->minimumSize();
    maximum = running->maximumSize();
    flags = running->windowFlags();
    running->reject();
  });
  dlg_->DoModal();
  const QRect workArea = dlg_->screen()->availableGeometry();
  // Give or take the frame, which is not known before the first show.
  QVERIFY2((frame.center() - workArea.center()).manhattanLength() <= 8,
           qPrintable(QStringLiteral("frame %1,%2 %3x%4 in %5,%6 %7x%8")
                          .arg(frame.x())
                          .arg(frame.y())
                          .arg(frame.width())
                          .arg(frame.height())
                          .arg(workArea.x())
                          .arg(workArea.y())
                          .arg(workArea.width())
                          .arg(workArea.height())));
  // It opens at its least size and may only grow from there.
  QCOMPARE(minimum, first);
  // Equal limits would fix the size; a larger maximum in both directions is what lets the user
  // enlarge the dialog.
  QVERIFY(maximum.width() > minimum.width() && maximum.height() > minimum.height());
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(dlg_->parentWidget() == nullptr);
}

void RawAudioDlgTest::droppedFileFillsOnlyTheFileBox_data() {
  QTest::addColumn<int>("target");  // 0: the dialog itself
  QTest::addColumn<QStringList>("urls");
  QTest::addColumn<QString>("fileBox");
  QTest::addColumn<bool>("refused");
  // %20 stands for a space in an address; the box must show the decoded path, "/data/one
  // file.bin".
  const QStringList one{QStringLiteral("file:///data/one%20file.bin")};
  const QStringList two{QStringLiteral("file:///data/first.raw"),
                        QStringLiteral("file:///data/second.raw")};
  const QString oneFile = QStringLiteral("/data/one file.bin");
  QTest::newRow("on the dialog") << 0 << one << oneFile << false;
  QTest::newRow("on the file box") << IDC_FILENAME << one << oneFile << false;
  QTest::newRow("on the offset box") << IDC_OFFSET << one << oneFile << false;
  QTest::newRow("on the channels box") << IDC_CHANNELS << one << oneFile << false;
  QTest::newRow("several files: the first")
      << 0 << two << QStringLiteral("/data/first.raw") << false;
  QTest::newRow("a web address") << 0 << QStringList{QStringLiteral("https://example.org/a.bin")}
                                 << QStringLiteral("data.bin") << true;
  // The first address alone decides. The local file after it is not used in its place: the drop is
  // refused and the box keeps its text.
  QTest::newRow("a web address first")
      << IDC_FILENAME
      << QStringList{QStringLiteral("sftp://host/a.bin"), QStringLiteral("file:///data/b.bin")}
      << QStringLiteral("data.bin") << true;
}

void RawAudioDlgTest::droppedFileFillsOnlyTheFileBox() {
  QFETCH(int, target);
  QFETCH(QStringList, urls);
  QFETCH(QString, fileBox);
  QFETCH(bool, refused);
  Open();
  const QList<int> others{IDC_CHANNELS, IDC_BITS, IDC_RATE, IDC_OFFSET, IDC_LENGTH};
  QStringList before;
  // Taken before the drop, as a text box that handled it by itself would insert the dropped text
  // into its own content.
  for (const int id : others) before << dlg_->GetDlgItemText(id);

  QMimeData mime;
  QList<QUrl> list;
  for (const QString& url : urls) list << QUrl(url);
  mime.setUrls(list);
  // What a file manager offers beside the addresses; a box must not take it.
  mime.setText(urls.join(u'\n'));
  QWidget* widget = target == 0 ? static_cast<QWidget*>(dlg_.get()) : dlg_->GetDlgItem(target);
  const QPoint at = widget->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  // Holds for the refused rows too: a web address is accepted on entering, and the message comes
  // with the drop. Qt hands the drop to the widget that accepted the enter event, so the two must
  // be sent in this order.
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &drop);

  QCOMPARE(dlg_->GetDlgItemText(IDC_FILENAME), fileBox);
  QStringList after;
  for (const int id : others) after << dlg_->GetDlgItemText(id);
  QCOMPARE(after, before);
  if (refused) {
    // Exactly one message, so a refusal is not reported both by the box under the pointer and by
    // the dialog.
    QCOMPARE(errors_->messages().size(), std::size_t{1});
    const QString text = QString::fromStdString(errors_->messages().front());
    QVERIFY2(
        text.startsWith(QUrl(urls.first()).toDisplayString() + QStringLiteral(" is not a file")),
        qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Only local files")));
  } else {
    QVERIFY(errors_->messages().empty());
  }
}
QTEST_MAIN(RawAudioDlgTest)
#include "raw_audio_dlg_test.moc"
