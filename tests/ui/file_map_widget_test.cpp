#include "ui/file_map_widget.h"

#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>

#include "common/playback_format.h"
#include "platform/dsound/manual_output.h"
#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

// An upper limit for slow machines: a wait ends as soon as its condition holds, so a large value
// costs time only when a test fails.
constexpr int kMapWaitMs = 20000;

// Zeros, text, random bytes and a 16-bit stereo tone, a quarter each.
std::vector<uint8_t> MixedBytes(std::size_t quarter) {
  // The quarter has to be a multiple of 4, since the tone is written in frames of 4 bytes and
  // would otherwise come out shorter than the other parts.
  std::vector<uint8_t> bytes(quarter, 0);
  const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n";
  for (std::size_t i = 0; i < quarter; ++i)
    bytes.push_back(static_cast<uint8_t>(line[i % line.size()]));
  // The fixed seed gives the same bytes on every run, so the classification cannot change from one
  // run to the next.
  std::mt19937 random(5);
  for (std::size_t i = 0; i < quarter; ++i) bytes.push_back(static_cast<uint8_t>(random()));
  for (std::size_t i = 0; i < quarter / 4; ++i) {
    // One period takes 80 frames, about 551 Hz at 44,100. The peak of 12,000 is about 0.37 of full
    // scale, clear of both silence and clipping.
    const auto sample = static_cast<int16_t>(
        std::lround(12000 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 80.0)));
    // Both channels get the same sample, low byte first, which is how the 16-bit stereo setting of
    // the boxes reads it.
    for (int c = 0; c < 2; ++c) {
      bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
      bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace

class FileMapWidgetTest : public DialogTestBase {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void mapShowsTheClassesOfTheFile();
  void mapFollowsTheFormatBoxes();
  void mapReadsBlocksFromTheOffsetsPhase_data();
  void mapReadsBlocksFromTheOffsetsPhase();
  void pointingFillsTheBoxesWithWholeBlocks_data();
  void pointingFillsTheBoxesWithWholeBlocks();
  void pointingAtTheEdgesKeepsWholeBlocks();
  void keysMoveTheMarkerAndListen_data();
  void keysMoveTheMarkerAndListen();
  void ctrlCCopiesTheMarkersOffsetInDecimal();
  void zKeyZoomsToTheSelection();
  void theSelectionLineFollowsADragAndTheBoxes();
  void aCaptionTooLongIsCutInTheMiddleAndWholeInItsTip();
  void zoomGoesDownToSingleSamplesAndBack();
  void quickZoomsKeepTheByteUnderThePointer_data();
  void quickZoomsKeepTheByteUnderThePointer();
  void playHeadShowsTheBytesThatWerePlayed();
  void playHeadReadoutIsNeverAheadOfTheSound();
  void playHeadMovesWithTheStreamsTicks();
  void readoutMovesWithoutRepaintingTheMap();
  void playHeadSettlesOnTheEndOfAStreamThatPlaysOut();
  void playHeadBelongsToTheFileThatPlays();
  void listenFromHereRestartsAtTheHeardByteInTheNewFormat_data();
  void listenFromHereRestartsAtTheHeardByteInTheNewFormat();
  void newFileNameCancelsTheRunningMap();
  void unreadableFileShowsTheReasonAndNoErrorBox();
  void largerFileIsMappedToItsEnd();
  void wideningTheWindowMapsAColumnAPixel();
  void rulerAndReadoutNameTheByteUnderThePixel_data();
  void rulerAndReadoutNameTheByteUnderThePixel();
  void keysJumpBetweenSoundsAndTheMenuSelectsOne();
  void nextSoundKeysLandOnTheScannersRegions();
  void zoomedInTheScrollBarPansAndTheSelectionStaysInView();
  void zoomedInTheViewFollowsThePlayHead();
  void oneByteFileIsNamedInTheSingular();
  void aOneByteSelectionIsNamedInTheSingular_data();
  void aOneByteSelectionIsNamedInTheSingular();
  void aFileTruncatedBehindTheDialogIsMappedAgain_data();
  void aFileTruncatedBehindTheDialogIsMappedAgain();

 private:
  FileMapWidget* Map() { return dlg_->FileMap(); }
  // Names the file in the dialog and waits for its complete map.
  void Show(const std::string& path, uint64_t length);
  // Maps 200,000 pattern bytes written to `name` and listens to the first
  // second of them (2 x 16 x 44,100) until the stream plays.
  void ListenToOneSecond(const std::string& name);
  // Waits for the complete picture of the view.
  void WaitForView() {
    QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && !Map()->Computing() &&
                                 Map()->Picture().begin == Map()->ViewBegin() &&
                                 Map()->Picture().length == Map()->ViewLength(),
                             kMapWaitMs);
  }
  QPoint PointAt(double share) {
    const QRect strip = Map()->StripRect();
    return QPoint(strip.left() + static_cast<int>(share * strip.width()), strip.center().y());
  }
};

void FileMapWidgetTest::init() {
  StartTest();
}

void FileMapWidgetTest::cleanup() {
  EndTest();
}

void FileMapWidgetTest::Show(const std::string& path, uint64_t length) {
  Edit(IDC_FILENAME)->setText(QString::fromStdString(path));
  // Its scan for sounds ends after the last column is read, with one more
  // picture: a test that counts pictures must not see that one late.
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && Map()->Picture().length == length &&
                               !Map()->Computing() &&
                               (Map()->Picture().scanned || Map()->Picture().columns.empty()),
                           kMapWaitMs);
}

// The file is longer than the selection, so a stream that stops at 176,400 has kept to the length
// box and not just run out of file. The offset box is left at 0, which makes stream positions and
// file bytes the same number for the callers.
void FileMapWidgetTest::ListenToOneSecond(const std::string& name) {
  WriteFileBytes(temp_->File(name), PatternBytes(200000));
  Show(temp_->File(name), 200000);
  Edit(IDC_LENGTH)->setText(QStringLiteral("176400"));
  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_LISTEN))->click();
  // Advancing the output before this state is reached would not yet play the selected bytes.
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, kMapWaitMs);
}

void FileMapWidgetTest::mapShowsTheClassesOfTheFile() {
  Open();
  const std::vector<uint8_t> bytes = MixedBytes(256 * 1024);
  WriteFileBytes(temp_->File("mixed.bin"), bytes);
  Show(temp_->File("mixed.bin"), bytes.size());
  const std::vector<MapColumn>& columns = Map()->Picture().columns;
  // Looks up the class of the column at a share of the file. The shares used are the middles of
  // the quarters, such as 0.125 for the first, so columns that straddle two kinds of data are not
  // asked about.
  const auto at = [&](double share) {
    return columns[static_cast<std::size_t>(share * static_cast<double>(columns.size()))].kind;
  };
  QCOMPARE(at(0.125), ColumnClass::kConstant);
  QCOMPARE(at(0.375), ColumnClass::kText);
  QCOMPARE(at(0.625), ColumnClass::kHighEntropy);
  QCOMPARE(at(0.875), ColumnClass::kAudio);
  QCOMPARE(Map()->Caption(), QStringLiteral("all 1,048,576 bytes"));
}

void FileMapWidgetTest::mapFollowsTheFormatBoxes() {
  Open();
  // Every 16-bit sample 0x4000: one half of full scale; as unsigned 8-bit
  // bytes 0x00 and 0x40 they read -1 and -0.5.
  std::vector<uint8_t> bytes;
  // 50,000 samples of two bytes each, low byte first. As 16-bit values they are 16,384 / 32,768 =
  // 0.5; as unsigned bytes, (0 - 128) / 128 = -1 and (64 - 128) / 128 = -0.5.
  for (int i = 0; i < 50000; ++i) {
    bytes.push_back(0x00);
    bytes.push_back(0x40);
  }
  WriteFileBytes(temp_->File("half.bin"), bytes);
  Show(temp_->File("half.bin"), bytes.size());
  // Every sample is equal, so the lowest and highest value of a column coincide, and any column
  // would do.
  QCOMPARE(Map()->Picture().columns[3].min, 0.5f);
  QCOMPARE(Map()->Picture().columns[3].max, 0.5f);

  Edit(IDC_BITS)->setText(QStringLiteral("8"));
  // The complete picture of the old format would satisfy the first condition alone, so the wait is
  // for the new minimum. The check for empty columns comes before the index because the picture
  // may have been dropped while the new one is made.
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && !Map()->Picture().columns.empty() &&
                               Map()->Picture().columns[3].min == -1.0f,
                           kMapWaitMs);
  QCOMPARE(Map()->Picture().columns[3].max, -0.5f);
  // Only Listen takes the format; the map does not.
  QCOMPARE(g_playbackFormat.bitsPerSample, 16);
}

void FileMapWidgetTest::mapReadsBlocksFromTheOffsetsPhase_data() {
  QTest::addColumn<int>("offset");
  QTest::addColumn<bool>("sound");
  // A big-endian stereo tone after one stray byte: its samples start at 1.
  QTest::newRow("from byte 1") << 1 << true;
  QTest::newRow("from byte 5, the same phase") << 5 << true;
  // Read out of step the samples are noise; the scanner still hears the tone
  // in its own reading, so the columns are audio-like all the same.
  QTest::newRow("from byte 0, out of step") << 0 << true;
}

void FileMapWidgetTest::mapReadsBlocksFromTheOffsetsPhase() {
  QFETCH(int, offset);
  QFETCH(bool, sound);
  Open();
  const std::vector<uint8_t> bytes = BigEndianStereoTone(1, 100000, 44100);
  WriteFileBytes(temp_->File("tone.bin"), bytes);
  auto* encodings = static_cast<QComboBox*>(dlg_->GetDlgItem(IDC_ENCODING));
  // The entry is found by its stored value and not by its position, so the order of the list may
  // change without breaking the test.
  encodings->setCurrentIndex(encodings->findData(static_cast<int>(SampleEncoding::kSigned)));
  auto* orders = static_cast<QComboBox*>(dlg_->GetDlgItem(IDC_BYTE_ORDER));
  orders->setCurrentIndex(orders->findData(static_cast<int>(ByteOrder::kBig)));
  // Format and offset are set before the file is named, so the complete map that Show waits for is
  // one made with them.
  Edit(IDC_OFFSET)->setText(QString::number(offset));
  Show(temp_->File("tone.bin"), bytes.size());
  QCOMPARE(Map()->Format().phase, static_cast<uint64_t>(offset % 4));
  int audio = 0;
  for (const MapColumn& column : Map()->Picture().columns) {
    // The class alone is not enough: the column must also swing beyond 0.3 both ways, which shows
    // that the samples were put together in the right byte order.
    if (column.kind == ColumnClass::kAudio && column.max > 0.3f && column.min < -0.3f) ++audio;
  }
  const auto columns = static_cast<int>(Map()->Picture().columns.size());
  // In step, every column has to show the tone; out of step, not a single one may.
  if (sound) {
    QCOMPARE(audio, columns);
  } else {
    QCOMPARE(audio, 0);
  }
}

void FileMapWidgetTest::pointingFillsTheBoxesWithWholeBlocks_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("bits");
  // A further value, 3, stands for a drag from right to left.
  QTest::addColumn<int>("gesture");  // 0 click, 1 drag, 2 double click
  QTest::addColumn<int>("start");    // the offset box's value before
  QTest::newRow("click, 2 x 16 bits") << 2 << 16 << 0 << 0;
  QTest::newRow("click, 3 x 24 bits") << 3 << 24 << 0 << 0;
  QTest::newRow("drag, 2 x 16 bits") << 2 << 16 << 1 << 0;
  QTest::newRow("drag backwards, 1 x 24 bits") << 1 << 24 << 3 << 0;
  QTest::newRow("double click listens, 2 x 24 bits") << 2 << 24 << 2 << 0;
  // Whole blocks count from the offset box's value, not from byte 0.
  QTest::newRow("click, 2 x 16 bits from 1") << 2 << 16 << 0 << 1;
  // Blocks of 9 bytes: 1,000,000 % 9 is 1, so a click must give an offset of the form 9n + 1,
  // although the box held a byte near the end of the file.
  QTest::newRow("click, 3 x 24 bits from 1,000,000") << 3 << 24 << 0 << 1000000;
  QTest::newRow("drag, 2 x 16 bits from 3") << 2 << 16 << 1 << 3;
  QTest::newRow("drag backwards, 1 x 24 bits from 2") << 1 << 24 << 3 << 2;
  // Blocks of 6 bytes: 7 % 6 is 1, so the offset must leave 1 when divided by 6.
  QTest::newRow("double click listens, 2 x 24 bits from 7") << 2 << 24 << 2 << 7;
}

void FileMapWidgetTest::pointingFillsTheBoxesWithWholeBlocks() {
  QFETCH(int, channels);
  QFETCH(int, bits);
  QFETCH(int, gesture);
  QFETCH(int, start);
  Open();
  // Not a multiple of any block size used here (3, 4, 6 and 9), so the end of the file never
  // happens to be a block's end.
  const uint64_t length = 1000003;
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(length));
  Edit(IDC_CHANNELS)->setText(QString::number(channels));
  Edit(IDC_BITS)->setText(QString::number(bits));
  Edit(IDC_OFFSET)->setText(QString::number(start));
  Show(temp_->File("data.bin"), length);
  const int64_t block = channels * bits / 8;
  // What is left of the start after whole blocks. With 4-byte blocks from byte 3 the phase is 3,
  // and the only valid offsets are 3, 7, 11 and so on.
  const int64_t phase = start % block;
  const double columnBytes = static_cast<double>(length) / Map()->StripRect().width();
  // A pixel stands for a whole column of bytes and the result is then rounded to a block, so a
  // byte may be off by one of each and still be right.
  auto near = [&](int64_t byte, double share) {
    return std::abs(static_cast<double>(byte) - share * static_cast<double>(length)) <=
           columnBytes + static_cast<double>(block);
  };

  // A single and a double click must fill the boxes alike; they differ only in whether the stream
  // starts.
  if (gesture == 0 || gesture == 2) {
    if (gesture == 0) QTest::mouseClick(Map(), Qt::LeftButton, {}, PointAt(0.4));
    if (gesture == 2) QTest::mouseDClick(Map(), Qt::LeftButton, {}, PointAt(0.4));
    const int64_t offset = Edit(IDC_OFFSET)->text().toLongLong();
    QCOMPARE(offset % block, phase);
    QVERIFY2(near(offset, 0.4), qPrintable(Edit(IDC_OFFSET)->text()));
    // A click marks a start and no end, and a length of 0 means up to the end of the file.
    QCOMPARE(Edit(IDC_LENGTH)->text(), QStringLiteral("0"));
    QCOMPARE(g_streamState.playState != 0, gesture == 2);
    if (gesture == 2) {
      // Listening must use the offset the double click has just put into the box, and the format
      // of the boxes, not the values from before.
      QCOMPARE(g_sourceSelection.startOffset, offset);
      QCOMPARE(g_playbackFormat.bitsPerSample, bits);
    }
    return;
  }
  // Both directions cover the shares 0.2 to 0.7, so the checks after the release are the same:
  // dragging backwards may not give a negative count or swap the ends.
  const double from = gesture == 1 ? 0.2 : 0.7;
  const double to = gesture == 1 ? 0.7 : 0.2;
  QTest::mousePress(Map(), Qt::LeftButton, {}, PointAt(from));
  // The stop halfway makes the selection grow in two steps, so the final range has to replace the
  // intermediate one.
  QTest::mouseMove(Map(), PointAt((from + to) / 2));
  QTest::mouseMove(Map(), PointAt(to));
  QTest::mouseRelease(Map(), Qt::LeftButton, {}, PointAt(to));
  const int64_t offset = Edit(IDC_OFFSET)->text().toLongLong();
  const int64_t count = Edit(IDC_LENGTH)->text().toLongLong();
  QCOMPARE(offset % block, phase);
  // The end is rounded as well as the start: with the offset in phase and the count a multiple of
  // the block, the selection ends on a block boundary too.
  QCOMPARE(count % block, 0);
  QVERIFY2(near(offset, 0.2), qPrintable(Edit(IDC_OFFSET)->text()));
  QVERIFY2(near(offset + count, 0.7), qPrintable(Edit(IDC_LENGTH)->text()));
  QCOMPARE(g_streamState.playState, 0);
}

// A drag over every block of the closest zoom selects all 16, the last one
// included; and once the offset box moved the blocks' phase, a click at the
// left edge lands on the first whole block of the new phase in view.
void FileMapWidgetTest::pointingAtTheEdgesKeepsWholeBlocks() {
  Open();
  const uint64_t length = 1 << 20;
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(length));
  Show(temp_->File("data.bin"), length);
  Map()->setFocus();
  for (int i = 0; i < 40; ++i) QTest::keyClick(Map(), Qt::Key_Plus);
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && Map()->Picture().length == 16 * 4,
                           kMapWaitMs);
  const uint64_t begin = Map()->Picture().begin;
  QVERIFY(begin > 0);
  QCOMPARE(begin % 4, 0u);
  const QRect strip = Map()->StripRect();
  const QPoint left(strip.left(), strip.center().y());
  const QPoint right(strip.right(), strip.center().y());
  QTest::mousePress(Map(), Qt::LeftButton, {}, left);
  QTest::mouseMove(Map(), right);
  QTest::mouseRelease(Map(), Qt::LeftButton, {}, right);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(begin));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QStringLiteral("64"));

  // Blocks of 4 bytes from byte 3; an offset within the view, which would
  // otherwise move to show it.
  Edit(IDC_OFFSET)->setText(QString::number(begin + 3));
  QTest::mouseClick(Map(), Qt::LeftButton, {}, left);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(begin + 3));
}

void FileMapWidgetTest::keysMoveTheMarkerAndListen_data() {
  QTest::addColumn<int>("rights");
  // Steps of one block with Shift held; a negative number means that many presses of Left.
  QTest::addColumn<int>("shiftRights");
  QTest::addColumn<int>("start");  // the offset box's value before
  QTest::newRow("three columns") << 3 << 0 << 0;
  QTest::newRow("five blocks") << 0 << 5 << 0;
  QTest::newRow("two columns and a block back") << 2 << -1 << 0;
  // Blocks count from the offset box's value: from byte 1 here.
  QTest::newRow("three columns from 7") << 3 << 0 << 7;
  QTest::newRow("five blocks from 7") << 0 << 5 << 7;
  QTest::newRow("two columns and a block back from 5") << 2 << -1 << 5;
}

void FileMapWidgetTest::keysMoveTheMarkerAndListen() {
  QFETCH(int, rights);
  QFETCH(int, shiftRights);
  QFETCH(int, start);
  Open();
  const uint64_t length = 600000;
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(length));
  Edit(IDC_BITS)->setText(QStringLiteral("24"));  // blocks of 6 bytes
  Edit(IDC_OFFSET)->setText(QString::number(start));
  Show(temp_->File("data.bin"), length);
  // The first block's start in the phase of the offset box: 1 for a start of 7, and 5 for a start
  // of 5.
  const int64_t first = start % 6;

  // Tab from the last of the template's controls reaches the map.
  dlg_->GetDlgItem(IDC_GUESS_LIST)->setFocus();
  // The key goes to whichever widget has the focus now, as it would from a keyboard, so this also
  // checks the tab order of the dialog.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), Map());

  for (int i = 0; i < rights; ++i) QTest::keyClick(Map(), Qt::Key_Right);
  for (int i = 0; i < std::abs(shiftRights); ++i) {
    QTest::keyClick(Map(), shiftRights > 0 ? Qt::Key_Right : Qt::Key_Left, Qt::ShiftModifier);
  }
  const auto columns = static_cast<int64_t>(Map()->Picture().columns.size());
  // A step of one column is rounded down to whole blocks. With 700 columns, 600,000 / 700 is 857,
  // which gives 142 blocks or 852 bytes; three columns from a start of 7 then lead to 1 + 3 * 852
  // = 2,557.
  const int64_t columnBytes = static_cast<int64_t>(length) / columns / 6 * 6;
  // The marker cannot go left of the first whole block, hence the lower bound.
  const int64_t expected = std::max(first, first + rights * columnBytes + shiftRights * 6);
  QCOMPARE(Map()->Marker().value_or(0), static_cast<uint64_t>(expected));
  // Moving the marker alone must not start any sound; that takes the Return key below.
  QCOMPARE(g_streamState.playState, 0);

  QTest::keyClick(Map(), Qt::Key_Return);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(expected));
  QVERIFY(g_streamState.playState != 0);
  QCOMPARE(g_sourceSelection.startOffset, expected);
}

// Byte 26, one-byte blocks from 0: "26", as the offset box reads it, not "1A".
void FileMapWidgetTest::ctrlCCopiesTheMarkersOffsetInDecimal() {
  Open();
  Edit(IDC_CHANNELS)->setText(QStringLiteral("1"));
  Edit(IDC_BITS)->setText(QStringLiteral("8"));
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(600000));
  Show(temp_->File("data.bin"), 600000);
  Map()->setFocus();
  for (int i = 0; i < 26; ++i) QTest::keyClick(Map(), Qt::Key_Right, Qt::ShiftModifier);
  QCOMPARE(Map()->Marker().value_or(0), uint64_t{26});
  QGuiApplication::clipboard()->clear();
  QTest::keySequence(Map(), QKeySequence::Copy);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("26"));
}

// The selection fills the view, with an eighth of its length either side;
// 0 shows the whole file again.
void FileMapWidgetTest::theSelectionLineFollowsADragAndTheBoxes() {
  Open();
  Edit(IDC_CHANNELS)->setText(QStringLiteral("1"));
  Edit(IDC_BITS)->setText(QStringLiteral("8"));
  Edit(IDC_RATE)->setText(QStringLiteral("0"));
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(600000));
  Show(temp_->File("data.bin"), 600000);
  Edit(IDC_OFFSET)->setText(QStringLiteral("1000"));
  Edit(IDC_LENGTH)->setText(QStringLiteral("25466"));
  QCOMPARE(Map()->SelectionLabel()->text(), QStringLiteral("selection 25,466 bytes"));

  const QPoint from = PointAt(0.2);
  const QPoint to = PointAt(0.4);
  QTest::mousePress(Map(), Qt::LeftButton, {}, from);
  QTest::mouseMove(Map(), from + QPoint(5, 0));
  QTest::mouseMove(Map(), to);
  const uint64_t count = Edit(IDC_LENGTH)->text().toULongLong();
  QVERIFY(count > 100000 && count < 140000);
  // Mid-drag already.
  QCOMPARE(Map()->SelectionLabel()->text(),
           QStringLiteral("selection %1 bytes").arg(GroupedNumber(count)));
  QTest::mouseRelease(Map(), Qt::LeftButton, {}, to);
  QCOMPARE(Map()->SelectionLabel()->text(),
           QStringLiteral("selection %1 bytes").arg(GroupedNumber(count)));
}

void FileMapWidgetTest::aCaptionTooLongIsCutInTheMiddleAndWholeInItsTip() {
  Open();
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(600000));
  Show(temp_->File("data.bin"), 600000);
  QCOMPARE(Map()->CaptionLabel()->text(), QStringLiteral("all 600,000 bytes"));
  QCOMPARE(Map()->CaptionLabel()->toolTip(), QString());
  // Room for a few characters only, beside the selection line.
  const int room = Map()->SelectionLabel()->width() +
                   Map()->fontMetrics().horizontalAdvance(QStringLiteral("all 6,00"));
  Map()->resize(room, Map()->height());
  // Whole words only: a number with digits cut would read as another one.
  QCOMPARE(Map()->CaptionLabel()->text(), QStringLiteral("all \u2026"));
  QCOMPARE(Map()->CaptionLabel()->toolTip(), QStringLiteral("all 600,000 bytes"));
}

void FileMapWidgetTest::zKeyZoomsToTheSelection() {
  Open();
  const uint64_t length = 1 << 20;
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(length));
  Show(temp_->File("data.bin"), length);
  Edit(IDC_OFFSET)->setText(QStringLiteral("500000"));
  Edit(IDC_LENGTH)->setText(QStringLiteral("40000"));
  Map()->setFocus();
  QTest::keyClick(Map(), Qt::Key_Z);
  QCOMPARE(Map()->ViewBegin(), uint64_t{495000});
  QCOMPARE(Map()->ViewLength(), uint64_t{50000});
  WaitForView();
  QTest::keyClick(Map(), Qt::Key_0);
  QCOMPARE(Map()->ViewLength(), uint64_t{0});
}

void FileMapWidgetTest::zoomGoesDownToSingleSamplesAndBack() {
  Open();
  const uint64_t length = 1 << 20;
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(length));
  Show(temp_->File("data.bin"), length);
  Map()->setFocus();
  for (int i = 0; i < 40; ++i) QTest::keyClick(Map(), Qt::Key_Plus);
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && Map()->Picture().length == 16 * 4,
                           kMapWaitMs);
  // At the closest zoom a column is one block, so there are fewer columns than pixels.
  QCOMPARE(Map()->Picture().columns.size(), 16u);
  QCOMPARE(Map()->Picture().begin % 4, 0u);
  QVERIFY(Map()->Caption().startsWith(QStringLiteral("bytes ")));

  // One key undoes all the zoom steps, however many were made.
  QTest::keyClick(Map(), Qt::Key_0);
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && Map()->Picture().length == length,
                           kMapWaitMs);
  QCOMPARE(Map()->Caption(), QStringLiteral("all 1,048,576 bytes"));
}

void FileMapWidgetTest::quickZoomsKeepTheByteUnderThePointer_data() {
  QTest::addColumn<bool>("wheel");
  // A notch keeps 0.8 of the view and a press 0.5, so two give 0.8 * 0.8 = 0.64 and 0.5 * 0.5 =
  // 0.25.
  QTest::addColumn<double>("factor");  // of both steps together
  QTest::newRow("two wheel notches") << true << 0.64;
  QTest::newRow("two + presses") << false << 0.25;
}

// The second step comes before the first one's picture: it zooms around
// the same byte all the same, and is not lost.
void FileMapWidgetTest::quickZoomsKeepTheByteUnderThePointer() {
  QFETCH(bool, wheel);
  QFETCH(double, factor);
  Open();
  const uint64_t length = 1 << 20;
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(length));
  Show(temp_->File("data.bin"), length);
  const QPoint point = PointAt(0.75);
  // Taken before the first step, since the view changes with each one and the pixel then names its
  // byte by the new view.
  const uint64_t under = Map()->ByteAt(point.x());
  if (!wheel) {
    Map()->setFocus();
    // The + key has no position of its own, so the pointer must really be over the map for the
    // zoom to centre on it; the next check makes sure of that.
    QTest::mouseMove(Map(), point);
    QVERIFY(Map()->underMouse());
  }
  for (int step = 0; step < 2; ++step) {
    if (wheel) {
      // An angle of 120 is one notch of a common wheel in Qt's units of an eighth of a degree. The
      // event is built by hand to set the exact position it zooms around.
      QWheelEvent notch(point, Map()->mapToGlobal(point), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(Map(), &notch);
    } else {
      QTest::keyClick(Map(), Qt::Key_Plus);
    }
    // No columns yet means that this step's picture is still to come, so the second step really
    // meets the map in the state this test is about.
    QVERIFY(Map()->Picture().columns.empty());
  }
  const double shown = static_cast<double>(Map()->ViewLength());
  // The view follows at once, ahead of the picture. Each step may round to whole bytes, which
  // accounts for the 2.
  QVERIFY2(std::abs(shown - factor * static_cast<double>(length)) <= 2,
           qPrintable(QString::number(shown)));
  const double columnBytes = static_cast<double>(length) / Map()->StripRect().width();
  // The byte now at three quarters of the view, where the pointer still is. It may differ from the
  // one before by an old column's bytes plus some rounding to blocks.
  const double stays = static_cast<double>(Map()->ViewBegin()) + 0.75 * shown;
  QVERIFY2(std::abs(stays - static_cast<double>(under)) <= columnBytes + 8,
           qPrintable(QString::number(Map()->ViewBegin())));
  // The picture has to catch up with the final view, not stop at that of the first step.
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete &&
                               Map()->Picture().begin == Map()->ViewBegin() &&
                               Map()->Picture().length == Map()->ViewLength(),
                           kMapWaitMs);
}

void FileMapWidgetTest::playHeadShowsTheBytesThatWerePlayed() {
  Open();
  const std::vector<uint8_t> bytes = PatternBytes(200000);
  WriteFileBytes(temp_->File("data.bin"), bytes);
  Edit(IDC_FILENAME)->setText(temp_->File("data.bin").c_str());
  Edit(IDC_OFFSET)->setText(QStringLiteral("1000"));
  Edit(IDC_LENGTH)->setText(QStringLiteral("176400"));  // one second at 2 x 16 x 44,100
  QVERIFY(!Map()->Following());

  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_LISTEN))->click();
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, kMapWaitMs);
  QVERIFY(Map()->Following());
  dsound_manual::ClearPlayed();
  dsound_manual::Advance(44100);  // a quarter of a second

  const std::optional<PlayHeadSample> head = Map()->CurrentPlayHead();
  QVERIFY(head.has_value());
  QCOMPARE(head->byte, 1000u + dsound_manual::Played().size());
  const std::vector<uint8_t> played(bytes.begin() + 1000, bytes.begin() + 1000 + 44100);
  QVERIFY(dsound_manual::Played() == played);
  QCOMPARE(Map()->Readout(), QStringLiteral("byte 45,100 \u00b7 0:00.25 of 0:01.00"));
  QCOMPARE(Map()->ReadoutLabel()->text(), Map()->Readout());

  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_STOP))->click();
  QTRY_VERIFY_WITH_TIMEOUT(!Map()->Following(), kMapWaitMs);
  // The readout goes with the stream; where it stopped stays in the status
  // line, which can be selected and copied.
  QCOMPARE(Map()->ReadoutLabel()->text(), QString());
  QCOMPARE(dlg_->GetDlgItemText(IDC_GUESS_STATUS),
           QStringLiteral("Stopped at byte 45,100 \u00b7 0:00.25 of 0:01.00."));
  QVERIFY(static_cast<QLabel*>(dlg_->GetDlgItem(IDC_GUESS_STATUS))->textInteractionFlags() &
          Qt::TextSelectableByMouse);
}

// What the output still holds is not heard yet: with a latency of a tenth of
// a second, the readout stands that far behind what the output took.
void FileMapWidgetTest::playHeadReadoutIsNeverAheadOfTheSound() {
  Open();
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(200000));
  Edit(IDC_FILENAME)->setText(temp_->File("data.bin").c_str());
  Edit(IDC_OFFSET)->setText(QStringLiteral("1000"));
  Edit(IDC_LENGTH)->setText(QStringLiteral("176400"));  // one second at 2 x 16 x 44,100
  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_LISTEN))->click();
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, kMapWaitMs);
  // A tenth of a second is 17,640 bytes. The byte heard is 1,000 + 44,100 - 17,640 = 27,460, and
  // the clock shows 26,460 / 176,400 = 0.15 s.
  dsound_manual::SetLatency(17640);
  dsound_manual::Advance(44100);
  const std::optional<PlayHeadSample> head = Map()->CurrentPlayHead();
  QVERIFY(head.has_value());
  QCOMPARE(head->byte, 1000u + 44100u - 17640u);
  QCOMPARE(Map()->Readout(), QStringLiteral("byte 27,460 \u00b7 0:00.15 of 0:01.00"));
}

// No timer of the map's own: the dialog's stream ticks move the line and the
// readout; once the stream has ended the line stays at the last position,
// which the status line says.
void FileMapWidgetTest::playHeadMovesWithTheStreamsTicks() {
  Open();
  ListenToOneSecond("data.bin");

  const QColor head(0xd0, 0x00, 0x60);
  const auto lineAt = [&](uint64_t byte) {
    const QImage image = Map()->grab().toImage();
    const int x = Map()->XOf(byte);
    const int y = Map()->StripRect().center().y();
    return image.pixelColor(x, y) == head || (x > 0 && image.pixelColor(x - 1, y) == head);
  };
  QVERIFY(lineAt(0));
  dsound_manual::ClearPlayed();
  dsound_manual::Advance(44100 * 2);  // half a second
  QCOMPARE(dsound_manual::Played().size(), 88200u);
  QTRY_COMPARE_WITH_TIMEOUT(Map()->ReadoutLabel()->text(),
                            QStringLiteral("byte 88,200 \u00b7 0:00.50 of 0:01.00"), kMapWaitMs);
  QVERIFY(lineAt(88200));
  QVERIFY(!lineAt(0));

  dsound_manual::Advance(44100);  // three quarters in, then Stop before a tick shows it
  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_STOP))->click();
  QVERIFY(!Map()->Following());
  QCOMPARE(Map()->ReadoutLabel()->text(), QString());
  QCOMPARE(dlg_->GetDlgItemText(IDC_GUESS_STATUS),
           QStringLiteral("Stopped at byte 132,300 \u00b7 0:00.75 of 0:01.00."));
  QVERIFY(lineAt(132300));
}

namespace {
// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};
}  // namespace

// A long sound on the whole file's map: the head moves less than a pixel, so
// only the readout's text changes, and the map under it is not painted again.
void FileMapWidgetTest::readoutMovesWithoutRepaintingTheMap() {
  Open();
  constexpr uint64_t kLength = 4'000'000;
  WriteFileBytes(temp_->File("long.bin"), PatternBytes(kLength));
  Show(temp_->File("long.bin"), kLength);
  Edit(IDC_LENGTH)->setText(QString::number(kLength));
  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_LISTEN))->click();
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, kMapWaitMs);
  QVERIFY(Map()->Following());
  QTRY_VERIFY_WITH_TIMEOUT(!Map()->Computing(), kMapWaitMs);
  // Somewhere the readout's text keeps its length for the steps below, so
  // that the labels are not laid out again.
  dsound_manual::Advance(40000);
  Map()->CurrentPlayHead();
  QApplication::processEvents();

  PaintCounter mapPaints(Map());
  PaintCounter readoutPaints(Map()->ReadoutLabel());
  const int line = Map()->XOf(Map()->CurrentPlayHead()->byte);
  for (int step = 0; step < 8; ++step) {
    const QString before = Map()->ReadoutLabel()->text();
    dsound_manual::Advance(4);
    Map()->CurrentPlayHead();
    QVERIFY(Map()->ReadoutLabel()->text() != before);
    QApplication::processEvents();
  }
  QCOMPARE(Map()->XOf(Map()->CurrentPlayHead()->byte), line);
  QVERIFY(readoutPaints.count > 0);
  QCOMPARE(mapPaints.count, 0);
}

// The tick that finds the end comes after the last one that saw the stream:
// what stays on show is the end, not what that tick saw.
void FileMapWidgetTest::playHeadSettlesOnTheEndOfAStreamThatPlaysOut() {
  Open();
  ListenToOneSecond("data.bin");
  dsound_manual::Advance(44100);
  QTRY_COMPARE_WITH_TIMEOUT(Map()->ReadoutLabel()->text(),
                            QStringLiteral("byte 44,100 \u00b7 0:00.25 of 0:01.00"), kMapWaitMs);

  dsound_manual::Advance(2 * 176400);  // the rest, and silence after it
  QTRY_VERIFY_WITH_TIMEOUT(!Map()->Following(), kMapWaitMs);
  QCOMPARE(g_streamState.playState, 0);
  QCOMPARE(Map()->ReadoutLabel()->text(), QString());
  QCOMPARE(Map()->LastPosition(), QStringLiteral("byte 176,400 \u00b7 0:01.00 of 0:01.00"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_GUESS_STATUS),
           QStringLiteral("Stopped at byte 176,400 \u00b7 0:01.00 of 0:01.00."));

  // Nothing is left to listen to from there.
  QTest::keyClick(Edit(IDC_FILENAME), Qt::Key_L, Qt::ControlModifier);
  QCOMPARE(g_streamState.playState, 0);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QStringLiteral("0"));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QStringLiteral("176400"));
}

// A stream's position is a byte of its own file: with another file in the
// box none is shown, and Listen from here has nothing to start from.
void FileMapWidgetTest::playHeadBelongsToTheFileThatPlays() {
  Open();
  // Other bytes and another length than the file that plays, so the two cannot be confused.
  WriteFileBytes(temp_->File("other.bin"), PatternBytes(100000, 5));
  ListenToOneSecond("played.bin");
  dsound_manual::Advance(44100);
  QTRY_VERIFY_WITH_TIMEOUT(!Map()->ReadoutLabel()->text().isEmpty(), kMapWaitMs);

  Edit(IDC_FILENAME)->setText(temp_->File("other.bin").c_str());
  // Gone at once, without waiting for a tick or for the new file's map.
  QVERIFY(Map()->ReadoutLabel()->text().isEmpty());
  QVERIFY(!Map()->CurrentPlayHead().has_value());
  QVERIFY(Map()->Following());  // the first file still plays
  Edit(IDC_FILENAME)->setText(temp_->File("played.bin").c_str());
  // Naming the playing file again brings the position back, which shows that it was only hidden
  // and not forgotten.
  const std::optional<PlayHeadSample> back = Map()->CurrentPlayHead();
  QVERIFY(back.has_value());
  QCOMPARE(back->byte, 44100u);

  // The position kept after a stop belongs to its file just as much as that of a running stream,
  // so the same checks are made again.
  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_STOP))->click();
  Edit(IDC_FILENAME)->setText(temp_->File("other.bin").c_str());
  QVERIFY(!Map()->CurrentPlayHead().has_value());
  QTest::keyClick(Edit(IDC_FILENAME), Qt::Key_L, Qt::ControlModifier);
  QCOMPARE(g_streamState.playState, 0);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QStringLiteral("0"));
}

void FileMapWidgetTest::listenFromHereRestartsAtTheHeardByteInTheNewFormat_data() {
  QTest::addColumn<int>("offset");
  QTest::addColumn<QString>("count");
  QTest::addColumn<int>("bits");  // the boxes' bits at Ctrl+L; 2 channels throughout
  QTest::addColumn<int>("newOffset");
  QTest::addColumn<QString>("newCount");
  QTest::addColumn<int>("end");
  // Heard: 2,008 bytes in. The stream's blocks of 4 or 6 count from its start.
  QTest::newRow("same end") << 1000 << QStringLiteral("100000") << 24 << 3004
                            << QStringLiteral("97996") << 101000;
  QTest::newRow("to the end stays so")
      << 1000 << QStringLiteral("0") << 24 << 3004 << QStringLiteral("0") << 150000;
  // In the same format 2,008 bytes are exactly 502 blocks of 4, so nothing is rounded: 1 + 2,008 =
  // 2,009, and 100,002 - 2,009 = 97,993.
  QTest::newRow("odd start, same format")
      << 1 << QStringLiteral("100001") << 16 << 2009 << QStringLiteral("97993") << 100002;
  // Counted from byte 1, 334 blocks of 6 lead to 2,005; counted from byte 0 they would give
  // another start and split the samples.
  QTest::newRow("odd start, 24 bits")
      << 1 << QStringLiteral("0") << 24 << 2005 << QStringLiteral("0") << 150000;
}

void FileMapWidgetTest::listenFromHereRestartsAtTheHeardByteInTheNewFormat() {
  QFETCH(int, offset);
  QFETCH(QString, count);
  QFETCH(int, bits);
  QFETCH(int, newOffset);
  QFETCH(QString, newCount);
  QFETCH(int, end);
  Open();
  const std::vector<uint8_t> bytes = PatternBytes(150000);
  WriteFileBytes(temp_->File("data.bin"), bytes);
  Edit(IDC_FILENAME)->setText(temp_->File("data.bin").c_str());
  Edit(IDC_OFFSET)->setText(QString::number(offset));
  Edit(IDC_LENGTH)->setText(count);
  static_cast<QPushButton*>(dlg_->GetDlgItem(IDC_LISTEN))->click();
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, kMapWaitMs);
  // A multiple of 4 but not of 6, so a change to 24 bits has to round down to a block's start.
  dsound_manual::Advance(2008);

  Edit(IDC_BITS)->setText(QString::number(bits));
  // The shortcut is sent to an edit box, so it must work while the user is still typing the new
  // format.
  QTest::keyClick(Edit(IDC_BITS), Qt::Key_L, Qt::ControlModifier);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(newOffset));
  QCOMPARE(Edit(IDC_LENGTH)->text(), newCount);
  QCOMPARE(g_playbackFormat.bitsPerSample, bits);
  QCOMPARE(g_sourceSelection.startOffset, newOffset);
  // The end is fixed when the stream first starts. For a length of 0 the selection holds the real
  // count, so start plus count gives the file's length of 150,000.
  QCOMPARE(g_sourceSelection.startOffset + g_sourceSelection.byteCount, end);
  QVERIFY(g_streamState.playState != 0);

  // Played from the new start in the new format.
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, kMapWaitMs);
  dsound_manual::ClearPlayed();
  // 600 bytes are whole blocks in both formats, 150 of 4 or 100 of 6, so the next restart needs no
  // rounding.
  dsound_manual::Advance(600);
  QCOMPARE(dsound_manual::OutputFormat().wBitsPerSample, bits);
  const std::vector<uint8_t> expected(bytes.begin() + newOffset, bytes.begin() + newOffset + 600);
  QVERIFY(dsound_manual::Played() == expected);

  // Again from the restarted stream: still in step with it.
  const int block = 2 * bits / 8;
  dsound_manual::Advance(static_cast<std::size_t>(4 * block));
  QTest::keyClick(Edit(IDC_BITS), Qt::Key_L, Qt::ControlModifier);
  // In the first row this is 3,004 + 600 + 24 = 3,628. An error in the first restart's start or
  // block size would show up here as a shifted byte.
  const int again = newOffset + 600 + 4 * block;
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(again));
  QCOMPARE(g_sourceSelection.startOffset + g_sourceSelection.byteCount, end);
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, kMapWaitMs);
  dsound_manual::ClearPlayed();
  dsound_manual::Advance(600);
  const std::vector<uint8_t> later(bytes.begin() + again, bytes.begin() + again + 600);
  QVERIFY(dsound_manual::Played() == later);

  // The same from the map's context menu.
  QVERIFY(Map()->ListenFromHereAction()->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_L));
}

void FileMapWidgetTest::newFileNameCancelsTheRunningMap() {
  Open();
  const uint64_t bigLength = 64u << 20;
  WriteFileBytes(temp_->File("big.bin"), std::vector<uint8_t>(bigLength, 0x33));
  const std::vector<uint8_t> small = PatternBytes(5000);
  WriteFileBytes(temp_->File("small.bin"), small);

  Edit(IDC_FILENAME)->setText(temp_->File("big.bin").c_str());
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().length == bigLength, kMapWaitMs);
  std::vector<uint64_t> shown;
  connect(Map(), &FileMapWidget::PictureChanged, this,
          [&] { shown.push_back(Map()->Picture().length); });
  Edit(IDC_FILENAME)->setText(temp_->File("small.bin").c_str());
  QVERIFY(!Map()->Computing());
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && Map()->Picture().length == small.size(),
                           kMapWaitMs);
  // Cancelled at once: nothing of the big file is drawn after the change,
  // up to the end of its pass, whose posts all come before that end.
  QTRY_COMPARE_WITH_TIMEOUT(Map()->Job()->Workers(), std::size_t{0}, kMapWaitMs);
  QVERIFY(!shown.empty());
  for (const uint64_t length : shown) QCOMPARE(length, static_cast<uint64_t>(small.size()));
  disconnect(Map(), &FileMapWidget::PictureChanged, this, nullptr);
}

void FileMapWidgetTest::unreadableFileShowsTheReasonAndNoErrorBox() {
  Open();
  Edit(IDC_FILENAME)->setText(temp_->File("missing.bin").c_str());
  // The map is made while the user types, when a name is often incomplete, so the reason goes into
  // the caption and the error recorder must stay empty.
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Caption().startsWith(QStringLiteral("Cannot read the file: ")),
                           kMapWaitMs);
  QVERIFY(Map()->Caption().contains(QStringLiteral("No such file")));
  QVERIFY(Map()->Picture().columns.empty());
  QVERIFY(errors_->messages().empty());

  // A folder exists and can be named but has no bytes to map, so it needs a reason of its own.
  Edit(IDC_FILENAME)->setText(temp_->path().string().c_str());
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Caption().contains(QStringLiteral("folder")), kMapWaitMs);
  QVERIFY(errors_->messages().empty());
}

void FileMapWidgetTest::oneByteFileIsNamedInTheSingular() {
  Open();
  // A single byte is also less than one block of the boxes' 2 x 16 bits, yet the map must still
  // come to completion.
  WriteFileBytes(temp_->File("one.bin"), {0x80});
  Show(temp_->File("one.bin"), 1);
  QCOMPARE(Map()->Caption(), QStringLiteral("all 1 byte"));
}

void FileMapWidgetTest::aOneByteSelectionIsNamedInTheSingular_data() {
  QTest::addColumn<QString>("count");
  QTest::addColumn<QString>("text");
  // 1 channel of 8 bits: no seconds at a rate of 0.
  QTest::newRow("one byte") << "1"
                            << "selection 1 byte";
  QTest::newRow("two bytes") << "2"
                             << "selection 2 bytes";
}

void FileMapWidgetTest::aOneByteSelectionIsNamedInTheSingular() {
  QFETCH(QString, count);
  QFETCH(QString, text);
  Open();
  Edit(IDC_CHANNELS)->setText(QStringLiteral("1"));
  Edit(IDC_BITS)->setText(QStringLiteral("8"));
  Edit(IDC_RATE)->setText(QStringLiteral("0"));
  WriteFileBytes(temp_->File("ten.bin"), PatternBytes(10));
  Show(temp_->File("ten.bin"), 10);
  Edit(IDC_OFFSET)->setText(QStringLiteral("4"));
  Edit(IDC_LENGTH)->setText(count);
  QCOMPARE(Map()->SelectionText(), text);
}

void FileMapWidgetTest::aFileTruncatedBehindTheDialogIsMappedAgain_data() {
  QTest::addColumn<bool>("byListen");
  QTest::newRow("the window comes back") << false;
  QTest::newRow("Listen") << true;
}

// The file shrinks while the dialog is open: on the next look at it the map
// and its caption say the new length, not the old one.
void FileMapWidgetTest::aFileTruncatedBehindTheDialogIsMappedAgain() {
  QFETCH(bool, byListen);
  Open();
  const std::string path = temp_->File("shrinks.bin");
  WriteFileBytes(path, PatternBytes(400000));
  Show(path, 400000);
  QCOMPARE(::truncate(path.c_str(), 100000), 0);
  if (byListen) {
    QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  } else {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(dlg_.get(), &activate);
  }
  QTRY_VERIFY_WITH_TIMEOUT(
      Map()->Picture().complete && Map()->Picture().length == 100000 && !Map()->Computing(),
      kMapWaitMs);
  QCOMPARE(Map()->FileSize(), uint64_t{100000});
  QCOMPARE(Map()->Caption(), QStringLiteral("all 100,000 bytes"));
}

void FileMapWidgetTest::largerFileIsMappedToItsEnd() {
  Open();
  // A sparse file: only its last 16 MB, a tone, are written.
  constexpr uint64_t kLength = 3000000000;
  // Only the last quarter of this, 4 MB of tone, is used; four copies of it make up the 16 MB.
  const std::vector<uint8_t> tone = MixedBytes(4u << 20);
  const std::vector<uint8_t> tail(tone.end() - (4u << 20), tone.end());
  std::vector<uint8_t> end;
  for (int i = 0; i < 4; ++i) end.insert(end.end(), tail.begin(), tail.end());
  const std::string path = temp_->File("large.bin");
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    QVERIFY(file != nullptr);
    // Seeking past the end and writing there leaves a hole that reads as zeros. The tail starts on
    // a multiple of 4, so its samples are in step with blocks counted from byte 0.
    QCOMPARE(::fseeko(file, static_cast<off_t>(kLength - end.size()), SEEK_SET), 0);
    QCOMPARE(std::fwrite(end.data(), 1, end.size(), file), end.size());
    // Closing writes out what is still buffered, so it has to happen before the map opens the
    // file.
    std::fclose(file);
  }
  Edit(IDC_FILENAME)->setText(path.c_str());
  // Every one of the 3 GB is read, and then scanned for sound: in a
  // sanitizer build on a busy machine that takes far longer than a small map.
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete, 10 * kMapWaitMs);
  // The length does not fit a signed 32-bit number, so this fails if any step on the way cuts it
  // down to one.
  QCOMPARE(Map()->Picture().length, kLength);
  QCOMPARE(Map()->Caption(), QStringLiteral("all 3,000,000,000 bytes"));
  QCOMPARE(Map()->Picture().columns.front().kind, ColumnClass::kConstant);
  // At 700 pixels a column covers about 4.3 million bytes, so the 16 MB of tone fill the last
  // three columns completely.
  QCOMPARE(Map()->Picture().columns.back().kind, ColumnClass::kAudio);
  // The last pixel names a byte within the last column.
  const QRect strip = Map()->StripRect();
  // The allowance is the bytes of one column plus one block of 4.
  QVERIFY(Map()->ByteAt(strip.right()) >= kLength - kLength / strip.width() - 4);
}

void FileMapWidgetTest::wideningTheWindowMapsAColumnAPixel() {
  Open();
  const std::vector<uint8_t> bytes = MixedBytes(256 * 1024);
  WriteFileBytes(temp_->File("mixed.bin"), bytes);
  Show(temp_->File("mixed.bin"), bytes.size());
  const int first = Map()->StripRect().width();
  // Recorded as the starting point: at full view there is one column for each pixel of the strip.
  QCOMPARE(Map()->Picture().columns.size(), static_cast<std::size_t>(first));
  std::vector<std::size_t> shown;
  connect(Map(), &FileMapWidget::PictureChanged, this,
          [&] { shown.push_back(Map()->Picture().columns.size()); });
  dlg_->resize(dlg_->size() + QSize(400, 100));
  // The layout may take a moment to follow, and the map is expected to get all of the added width.
  QTRY_COMPARE(Map()->StripRect().width(), first + 400);
  // The old picture stays on show, stretched, until the new one comes.
  QCOMPARE(Map()->Picture().columns.size(), static_cast<std::size_t>(first));
  QTRY_VERIFY_WITH_TIMEOUT(
      Map()->Picture().complete && !Map()->Computing() &&
          Map()->Picture().columns.size() == static_cast<std::size_t>(first + 400),
      kMapWaitMs);
  QVERIFY(!shown.empty());
  // No picture may arrive with the old number of columns or one in between, since that would be
  // work for a width no longer in use.
  for (const std::size_t columns : shown) QCOMPARE(columns, static_cast<std::size_t>(first + 400));
  QCOMPARE(Map()->Picture().length, bytes.size());
  disconnect(Map(), &FileMapWidget::PictureChanged, this, nullptr);
}

void FileMapWidgetTest::rulerAndReadoutNameTheByteUnderThePixel_data() {
  QTest::addColumn<double>("zoom");
  QTest::addColumn<double>("around");  // share of the file the zoom keeps in place
  QTest::newRow("all") << 1.0 << 0.5;
  QTest::newRow("a quarter") << 0.25 << 0.8;
  QTest::newRow("a hundredth") << 0.01 << 0.3;
  // A billionth of the file is less than a byte, so the view stops at the closest zoom of 16
  // blocks instead.
  QTest::newRow("closest") << 1e-9 << 0.9;
}

void FileMapWidgetTest::rulerAndReadoutNameTheByteUnderThePixel() {
  QFETCH(double, zoom);
  QFETCH(double, around);
  Open();
  const std::vector<uint8_t> bytes = MixedBytes(256 * 1024);
  WriteFileBytes(temp_->File("mixed.bin"), bytes);
  Show(temp_->File("mixed.bin"), bytes.size());
  if (zoom < 1.0) {
    Map()->Zoom(zoom, static_cast<uint64_t>(around * static_cast<double>(bytes.size())));
    // The picture's length must equal the view's, otherwise the complete picture of the whole file
    // could end the wait too early.
    QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().complete && !Map()->Computing() &&
                                 Map()->Picture().length == Map()->ViewLength(),
                             kMapWaitMs);
  }
  const FileMapPicture& picture = Map()->Picture();
  const QRect strip = Map()->StripRect();
  // May be less than 1: at the closest zoom 64 bytes are spread over the whole strip, and many
  // pixels name the same block. The allowance of a block covers that case.
  const double perPixel = static_cast<double>(picture.length) / strip.width();
  constexpr uint64_t kPerSecond = 176400;  // the boxes' 2 x 16-bit at 44,100
  for (const double share : {0.0, 0.37, 0.5, 0.99}) {
    const int x = strip.left() + static_cast<int>(share * (strip.width() - 1));
    const uint64_t byte = Map()->ByteAt(x);
    // The view's own arithmetic, to a pixel's bytes and a block.
    const double expected = static_cast<double>(picture.begin) + (x - strip.left()) * perPixel;
    QVERIFY2(
        std::abs(static_cast<double>(byte) - expected) <= perPixel + 4,
        qPrintable(
            QStringLiteral("x %1: byte %2, expected about %3").arg(x).arg(byte).arg(expected)));
    const QString readout = Map()->PointerReadout(x);
    const double seconds = static_cast<double>(byte) / kPerSecond;
    // Minutes, then seconds padded to five characters with two decimals: byte 441,000 is at 2.5 s
    // and reads "0:02.50".
    const QString clock = QStringLiteral("%1:%2")
                              .arg(static_cast<int>(seconds) / 60)
                              .arg(std::fmod(seconds, 60.0), 5, 'f', 2, QLatin1Char('0'));
    // The readout has three parts with a dot between them: the byte in decimal and hexadecimal,
    // its time, and a last part that only has to be there.
    QCOMPARE(readout.section(QStringLiteral(" \u00b7 "), 0, 0),
             QStringLiteral("byte %1 (0x%2)")
                 .arg(GroupedNumber(byte), QString::number(byte, 16).toUpper()));
    QCOMPARE(readout.section(QStringLiteral(" \u00b7 "), 1, 1), clock);
    QVERIFY(!readout.section(QStringLiteral(" \u00b7 "), 2, 2).isEmpty());
    // Under the pointer itself, in the caption's place.
    QTest::mouseMove(Map(), QPoint(x, strip.center().y()));
    QTRY_COMPARE(Map()->ShownCaption(), readout);
  }

  // The same rules hold for both kinds of ruler; only the form of the labels differs.
  for (const bool inTime : {false, true}) {
    Map()->SetRulerInTime(inTime);
    const std::vector<FileMapWidget::RulerMark> marks = Map()->RulerMarks();
    // With fewer than two marks there would be no distance to compare.
    QVERIFY(marks.size() >= 2);
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const FileMapWidget::RulerMark& mark = marks[i];
      // The mark is drawn at the pixel of its own byte, so ruler and readout agree on where a byte
      // is.
      QCOMPARE(mark.x, Map()->XOf(mark.byte));
      QVERIFY(mark.byte >= picture.begin && mark.byte < picture.begin + picture.length);
      // The mark's byte is the byte under its pixel, to a pixel's bytes.
      QVERIFY(std::abs(static_cast<double>(Map()->ByteAt(mark.x)) -
                       static_cast<double>(mark.byte)) <= perPixel + 4);
      if (inTime) {
        QVERIFY(mark.label.contains(QLatin1Char(':')));
      } else {
        QCOMPARE(mark.label, GroupedNumber(mark.byte));
      }
      // Labels never run into the next one.
      if (i + 1 < marks.size()) {
        // Labels are measured in the map's own font, so the distance between marks has to follow
        // the text: long numbers need more room than short ones.
        QVERIFY(marks[i + 1].x - mark.x > Map()->fontMetrics().horizontalAdvance(mark.label));
      }
    }
  }
}

// Ctrl+Right and Ctrl+Left go from sound to sound; the menu's "Select this
// sound" puts one into the boxes, and Space plays and stops.
void FileMapWidgetTest::keysJumpBetweenSoundsAndTheMenuSelectsOne() {
  Open();
  // Noise, a tone, noise, a tone: the tones are the two sounds.
  std::vector<uint8_t> bytes = MixedBytes(128 * 1024);
  // Both parts are copied out before bytes is cleared and filled again.
  const std::vector<uint8_t> tone(bytes.end() - 128 * 1024, bytes.end());
  const std::vector<uint8_t> noise(bytes.begin() + 256 * 1024, bytes.begin() + 384 * 1024);
  bytes.clear();
  // Each part is 128 KB, so the two tones start at 128 KB and 384 KB.
  for (const auto* part : {&noise, &tone, &noise, &tone}) {
    bytes.insert(bytes.end(), part->begin(), part->end());
  }
  WriteFileBytes(temp_->File("two.bin"), bytes);
  Show(temp_->File("two.bin"), bytes.size());
  Map()->setFocus();
  QTest::keyClick(Map(), Qt::Key_Right, Qt::ControlModifier);
  QVERIFY(Map()->Marker().has_value());
  const uint64_t first = *Map()->Marker();
  // A sound's edge is found only to within some bytes, so 2,048 either way is accepted.
  QVERIFY(first >= 128 * 1024 - 2048 && first <= 128 * 1024 + 2048);
  // A jump also fills the offset box, so that Listen starts at the sound.
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(first));
  QTest::keyClick(Map(), Qt::Key_Right, Qt::ControlModifier);
  const uint64_t second = *Map()->Marker();
  QVERIFY(second >= 384 * 1024 - 2048 && second <= 384 * 1024 + 2048);
  QTest::keyClick(Map(), Qt::Key_Left, Qt::ControlModifier);
  // Going back has to land on the very same byte, not just near it.
  QCOMPARE(*Map()->Marker(), first);

  const auto sound = Map()->SoundAround(first + 1000);
  QVERIFY(sound.has_value());
  // The pair is the first byte and the one after the last, so the end is compared with a strict
  // sign.
  QVERIFY(sound->first <= first + 1000 && sound->second > first + 1000);
  // At least 120 of the tone's 128 KB must be covered as one sound, which rules out a tone split
  // into pieces.
  QVERIFY(sound->second - sound->first >= 120 * 1024);
  // Byte 1,000 lies in the noise at the start, which must not count as a sound.
  QVERIFY(!Map()->SoundAround(1000).has_value());

  QTest::keyClick(Map(), Qt::Key_Space);
  QVERIFY(S_IsStreaming(0));
  // The same key stops what it started, so the state is checked after each press.
  QTest::keyClick(Map(), Qt::Key_Space);
  QVERIFY(!S_IsStreaming(0));
}

// Once the scanner has run, the keys go to the starts of its sounds, which
// lie where the sounds begin, not on the map's columns: here at odd bytes
// that no column starts at.
void FileMapWidgetTest::nextSoundKeysLandOnTheScannersRegions() {
  Open();
  const std::vector<uint8_t> mixed = MixedBytes(128 * 1024);
  const std::vector<uint8_t> tone(mixed.end() - 128 * 1024, mixed.end());
  std::vector<uint8_t> bytes(mixed.begin() + 256 * 1024, mixed.begin() + 256 * 1024 + 100001);
  bytes.insert(bytes.end(), tone.begin(), tone.end());
  bytes.insert(bytes.end(), mixed.begin() + 256 * 1024, mixed.begin() + 256 * 1024 + 70001);
  bytes.insert(bytes.end(), tone.begin(), tone.end());
  bytes.insert(bytes.end(), mixed.begin() + 256 * 1024, mixed.begin() + 256 * 1024 + 50000);
  WriteFileBytes(temp_->File("two.bin"), bytes);
  Show(temp_->File("two.bin"), bytes.size());
  // The scan comes after the complete picture.
  QTRY_VERIFY_WITH_TIMEOUT(Map()->Picture().scanned, kMapWaitMs);
  const std::vector<SoundRegion> sounds = Map()->Picture().sounds;
  QCOMPARE(sounds.size(), 2u);
  const uint64_t starts[] = {100001, 100001 + 128 * 1024 + 70001};
  for (int i = 0; i < 2; ++i) {
    QVERIFY2(sounds[i].offset + 64 >= starts[i] && sounds[i].offset <= starts[i] + 64,
             qPrintable(QString::number(sounds[i].offset)));
  }

  Map()->setFocus();
  // Each sound is chosen whole: its start, its length and its reading, so
  // that Listen plays that sound and no further.
  QTest::keyClick(Map(), Qt::Key_Right, Qt::ControlModifier);
  QCOMPARE(Map()->Marker(), std::optional<uint64_t>(sounds[0].offset));
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(sounds[0].offset));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QString::number(sounds[0].count));
  QCOMPARE(Edit(IDC_CHANNELS)->text(), QString::number(sounds[0].reading.channels));
  QCOMPARE(Edit(IDC_BITS)->text(), QString::number(sounds[0].reading.layout.bits));
  QTest::keyClick(Map(), Qt::Key_Right, Qt::ControlModifier);
  QCOMPARE(Map()->Marker(), std::optional<uint64_t>(sounds[1].offset));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QString::number(sounds[1].count));
  QTest::keyClick(Map(), Qt::Key_Right, Qt::ControlModifier);  // none after the last
  QCOMPARE(Map()->Marker(), std::optional<uint64_t>(sounds[1].offset));
  QTest::keyClick(Map(), Qt::Key_Left, Qt::ControlModifier);
  QCOMPARE(Map()->Marker(), std::optional<uint64_t>(sounds[0].offset));
  // From inside a sound, back goes to its own start.
  Map()->PanTo(0);
  QTest::keyClick(Map(), Qt::Key_Right);
  QTest::keyClick(Map(), Qt::Key_Left, Qt::ControlModifier);
  QCOMPARE(Map()->Marker(), std::optional<uint64_t>(sounds[0].offset));

  const auto sound = Map()->SoundAround(sounds[1].offset + 5000);
  QVERIFY(sound.has_value());
  QCOMPARE(sound->first, sounds[1].offset);
  QCOMPARE(sound->second, sounds[1].offset + sounds[1].count);
}

// Zoomed in, a scroll bar shows where the view is and moves it; a selection
// typed outside the view brings the view to it.
void FileMapWidgetTest::zoomedInTheScrollBarPansAndTheSelectionStaysInView() {
  Open();
  const uint64_t length = 1 << 20;
  WriteFileBytes(temp_->File("data.bin"), PatternBytes(length));
  Show(temp_->File("data.bin"), length);
  QScrollBar* bar = Map()->ScrollBar();
  QVERIFY(bar->isHidden());
  const int wholeStrip = Map()->StripRect().height();

  Map()->setFocus();
  for (int i = 0; i < 4; ++i) QTest::keyClick(Map(), Qt::Key_Plus);
  QCOMPARE(Map()->ViewLength(), length / 16);
  WaitForView();
  QVERIFY(bar->isVisible());
  // The bar has a row of its own: it is drawn over nothing.
  QVERIFY(Map()->StripRect().height() < wholeStrip);
  QVERIFY(bar->geometry().top() > Map()->StripRect().bottom());
  const auto unit =
      static_cast<uint64_t>(length) / static_cast<uint64_t>(bar->maximum() + bar->pageStep());
  QVERIFY(unit >= 1);

  bar->setValue(0);
  QCOMPARE(Map()->ViewBegin(), 0u);
  WaitForView();
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QCOMPARE(Map()->ViewBegin(), length / 16);
  WaitForView();
  bar->setValue(bar->maximum());
  QCOMPARE(Map()->ViewBegin() + Map()->ViewLength(), length);
  WaitForView();
  QCOMPARE(Map()->ViewLength(), length / 16);  // panning keeps the zoom

  // The sideways wheel pans too, a tenth of the view a notch.
  const QPoint point = PointAt(0.5);
  QWheelEvent notch(point, Map()->mapToGlobal(point), QPoint(), QPoint(120, 0), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(Map(), &notch);
  QCOMPARE(Map()->ViewBegin(), (length - length / 16 - length / 160) / 4 * 4);
  QCOMPARE(Map()->ViewLength(), length / 16);

  Edit(IDC_OFFSET)->setText(QStringLiteral("100000"));
  Edit(IDC_LENGTH)->setText(QStringLiteral("4000"));
  QVERIFY(Map()->ViewBegin() <= 100000 && Map()->ViewBegin() + Map()->ViewLength() >= 104000);
  QCOMPARE(static_cast<uint64_t>(bar->value()), Map()->ViewBegin() / unit);
  WaitForView();
  const int x0 = Map()->XOf(100000);
  QVERIFY(x0 > Map()->StripRect().left() && x0 < Map()->StripRect().right());

  // The marker walks out of the view; the view goes with it.
  const uint64_t before = Map()->ViewBegin();
  QTest::mouseClick(Map(), Qt::LeftButton, {}, PointAt(0.99));
  for (int i = 0; i < 10; ++i) QTest::keyClick(Map(), Qt::Key_Right);
  QVERIFY(Map()->ViewBegin() > before);
  QVERIFY(*Map()->Marker() >= Map()->ViewBegin() &&
          *Map()->Marker() < Map()->ViewBegin() + Map()->ViewLength());

  QTest::keyClick(Map(), Qt::Key_0);
  QVERIFY(bar->isHidden());
  QCOMPARE(Map()->StripRect().height(), wholeStrip);
}

// While a stream plays, the head that leaves the view takes the view along.
void FileMapWidgetTest::zoomedInTheViewFollowsThePlayHead() {
  Open();
  ListenToOneSecond("data.bin");
  Map()->setFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(Map(), Qt::Key_Plus);
  Map()->PanTo(0);
  QCOMPARE(Map()->ViewBegin(), 0u);
  WaitForView();
  const uint64_t shown = Map()->ViewLength();
  QCOMPARE(shown, 25000u);

  dsound_manual::Advance(30000);
  const std::optional<PlayHeadSample> head = Map()->CurrentPlayHead();
  QVERIFY(head.has_value());
  QCOMPARE(head->byte, 30000u);
  QVERIFY(Map()->ViewBegin() < 30000 && Map()->ViewBegin() + shown > 30000);
  QCOMPARE(Map()->ViewLength(), shown);
  WaitForView();
  const int x = Map()->XOf(30000);
  QVERIFY(x >= Map()->StripRect().left() && x <= Map()->StripRect().right());
}

QTEST_MAIN(FileMapWidgetTest)
#include "file_map_widget_test.moc"
