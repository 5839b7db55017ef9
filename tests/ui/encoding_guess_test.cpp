// The dialog's encoding and byte order lists and its Guess button.

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>

#include "analysis/rate_estimate.h"
#include "app/start_up.h"
#include "common/playback_format.h"
#include "common/sample_encoding.h"
#include "sound/streaming.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"
#include "ui/file_map_widget.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

// One second only together with the rate of 16000.0 passed in Tone(). At two channels of two bytes
// this makes 64,000 bytes after the pad.
constexpr std::size_t kFrames = 16000;

// A second of two tones, 440 Hz left and 660 Hz right at 16 kHz, as 16-bit
// signed big-endian frames, after `pad` bytes that belong to no sample.
std::vector<uint8_t> Tone(std::size_t pad) {
  return BigEndianStereoTone(pad, kFrames, 16000.0);
}

// The 44-byte header every earlier version wrote, from its fields.
std::vector<uint8_t> PcmHeader(uint32_t channels, uint32_t bits, uint32_t rate, uint32_t data) {
  std::vector<uint8_t> h;
  auto text = [&](const char* four) { h.insert(h.end(), four, four + 4); };
  // Writes the low byte first, as RIFF wants its numbers: 22050 is 0x5622 and becomes 22 56 in two
  // bytes.
  auto le = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  text("RIFF");
  // The RIFF size leaves out the first eight bytes, the tag and the size itself. That is 44 - 8 =
  // 36 bytes of header plus the data, so 1036 for 1000 bytes of sound.
  le(36 + data, 4);
  text("WAVE");
  text("fmt ");
  le(16, 4);
  le(1, 2);
  le(channels, 2);
  le(rate, 4);
  // Bytes per second, then bytes per frame below. For 1 channel, 16 bits and 22050 Hz they are
  // 44100 and 2. The division by 8 comes last, so nothing is cut off on the way.
  le(rate * channels * bits / 8, 4);
  le(channels * bits / 8, 2);
  le(bits, 2);
  text("data");
  le(data, 4);
  return h;
}

}  // namespace

class EncodingGuessTest : public DialogTestBase {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void listsStartAtTheDefaults();
  void listsComeAfterTodaysControlsAndHaveTheirKeys_data();
  void listsComeAfterTodaysControlsAndHaveTheirKeys();
  void listenStoresTheListsOnlyWhenPressed_data();
  void listenStoresTheListsOnlyWhenPressed();
  void defaultsKeepTheDumpHeader();
  void listOffersOnlyWhatExistsAtTheBitsTyped_data();
  void listOffersOnlyWhatExistsAtTheBitsTyped();
  void aReadingThatDoesNotExistIsRefusedOnce_data();
  void aReadingThatDoesNotExistIsRefusedOnce();
  void mapReadsTheBytesAsTheListsSay();
  void guessListsTheToneFirstAndChoosingFillsTheBoxes_data();
  void guessListsTheToneFirstAndChoosingFillsTheBoxes();
  void doubleClickOrEnterListensToTheGuess_data();
  void doubleClickOrEnterListensToTheGuess();
  void aGuessOffersItsLikelyRateOnlyWhenAsked();
  void randomBytesLookLikeNoSound();
  void guessAgainDropsTheEarlierResult();
  void guessOnAFileThatCannotBeReadSaysWhy();

 private:
  QComboBox* List(int id) { return static_cast<QComboBox*>(dlg_->GetDlgItem(id)); }
  TableRows Guesses() { return TableRows(dlg_->GuessTable()); }
  QString Status() { return dlg_->GetDlgItemText(IDC_GUESS_STATUS); }
  void UseFile(const std::string& name, const std::vector<uint8_t>& bytes);
  // Presses Guess and waits in the event loop for the list to fill.
  void GuessAndWait();

  // Lives as long as the test object, so it spans all the test functions and is not renewed by
  // init().
  SettingsSandbox settings_;
};

void EncodingGuessTest::init() {
  StartTest();
}

void EncodingGuessTest::cleanup() {
  EndTest();
}

void EncodingGuessTest::UseFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  // Written before it is named, because the dialog reacts to a change of the file name at once and
  // would otherwise look for a file that is not there yet.
  WriteFileBytes(temp_->File(name), bytes);
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File(name)));
}

void EncodingGuessTest::GuessAndWait() {
  QTest::mouseClick(Button(IDC_GUESS), Qt::LeftButton);
  // The click returned before the guess was done: the UI thread did not wait.
  QCOMPARE(Status(), QStringLiteral("Guessing..."));
  QCOMPARE(Guesses().count(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(Status() != QStringLiteral("Guessing..."), 30000);
  // An earlier press may still be finishing; its result must not show.
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->GuessRunner()->Running(), 30000);
}

void EncodingGuessTest::listsStartAtTheDefaults() {
  Open();
  const QStringList encodings = {QStringLiteral("pcm"),      QStringLiteral("signed"),
                                 QStringLiteral("unsigned"), QStringLiteral("float"),
                                 QStringLiteral("mu-law"),   QStringLiteral("a-law")};
  QStringList shown;
  for (int i = 0; i < List(IDC_ENCODING)->count(); ++i) shown << List(IDC_ENCODING)->itemText(i);
  QCOMPARE(shown, encodings);
  QCOMPARE(List(IDC_BYTE_ORDER)->count(), 2);
  QCOMPARE(List(IDC_BYTE_ORDER)->itemText(0), QStringLiteral("little"));
  QCOMPARE(List(IDC_BYTE_ORDER)->itemText(1), QStringLiteral("big"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_ENCODING), QStringLiteral("pcm"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_BYTE_ORDER), QStringLiteral("little"));
  // Drop-down lists: nothing can be typed into them.
  QVERIFY(!List(IDC_ENCODING)->isEditable());
  QVERIFY(!List(IDC_BYTE_ORDER)->isEditable());
  QCOMPARE(Guesses().count(), 0);
  // Nothing is guessed yet, so nothing is said about it.
  QCOMPARE(Status(), QString());
  QVERIFY(Guesses().table()->toolTip().contains(QStringLiteral("leaves the rate box as it is")));
  QVERIFY(Button(IDC_USE_RATE)->isHidden());
}

void EncodingGuessTest::listsComeAfterTodaysControlsAndHaveTheirKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("id");
  QTest::newRow("Alt+N: encoding") << int(Qt::Key_N) << IDC_ENCODING;
  QTest::newRow("Alt+R: byte order") << int(Qt::Key_R) << IDC_BYTE_ORDER;
}

void EncodingGuessTest::listsComeAfterTodaysControlsAndHaveTheirKeys() {
  QFETCH(int, key);
  QFETCH(int, id);
  Open();
  // Tab: Dump, then the lists, Guess, Find sounds and their list, then the map.
  dlg_->GetDlgItem(IDC_DUMP)->setFocus();
  for (const int next : {IDC_ENCODING, IDC_BYTE_ORDER, IDC_GUESS, IDC_FIND_SOUNDS}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dlg_->GetDlgItem(next));
  }
  // Their tables: the keys go to the one shown.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), dlg_->ShownTable());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), dlg_->FileMap());

  // The label's key moves the focus to its list, and presses nothing.
  QSignalSpy listen(Button(IDC_LISTEN), &QPushButton::clicked);
  dlg_->GetDlgItem(IDC_FILENAME)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), dlg_->GetDlgItem(id));
  QCOMPARE(listen.count(), 0);
}

void EncodingGuessTest::listenStoresTheListsOnlyWhenPressed_data() {
  QTest::addColumn<int>("encodingRow");
  QTest::addColumn<int>("orderRow");
  QTest::addColumn<int>("bits");
  QTest::addColumn<int>("encoding");
  QTest::addColumn<int>("order");
  // The rows pair each encoding with a sample size at which it exists, such as float with 32 bits
  // and mu-law with 8. Otherwise Listen would refuse the reading. The first two columns are row
  // numbers in the lists.
  QTest::newRow("signed big") << 1 << 1 << 16 << int(SampleEncoding::kSigned)
                              << int(ByteOrder::kBig);
  QTest::newRow("unsigned little")
      << 2 << 0 << 16 << int(SampleEncoding::kUnsigned) << int(ByteOrder::kLittle);
  QTest::newRow("float big") << 3 << 1 << 32 << int(SampleEncoding::kFloat) << int(ByteOrder::kBig);
  QTest::newRow("mu-law") << 4 << 0 << 8 << int(SampleEncoding::kMuLaw) << int(ByteOrder::kLittle);
  QTest::newRow("a-law") << 5 << 0 << 8 << int(SampleEncoding::kALaw) << int(ByteOrder::kLittle);
}

void EncodingGuessTest::listenStoresTheListsOnlyWhenPressed() {
  QFETCH(int, encodingRow);
  QFETCH(int, orderRow);
  QFETCH(int, bits);
  QFETCH(int, encoding);
  QFETCH(int, order);
  Open();
  UseFile("source.bin", PatternBytes(4000));
  dlg_->SetDlgItemText(IDC_BITS, QString::number(bits));
  List(IDC_ENCODING)->setCurrentIndex(encodingRow);
  List(IDC_BYTE_ORDER)->setCurrentIndex(orderRow);
  // Chosen, not yet read.
  QCOMPARE(g_playbackFormat.encoding, SampleEncoding::kPcm);
  QCOMPARE(g_playbackFormat.byteOrder, ByteOrder::kLittle);

  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  // Compared as int because the table holds the enumerators as plain numbers.
  QCOMPARE(int(g_playbackFormat.encoding), encoding);
  QCOMPARE(int(g_playbackFormat.byteOrder), order);
  QCOMPARE(g_playbackFormat.bitsPerSample, bits);

  // Back to the defaults: the next Listen reads them again.
  List(IDC_ENCODING)->setCurrentIndex(0);
  List(IDC_BYTE_ORDER)->setCurrentIndex(0);
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("16"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QCOMPARE(g_playbackFormat.encoding, SampleEncoding::kPcm);
  QCOMPARE(g_playbackFormat.byteOrder, ByteOrder::kLittle);
}

void EncodingGuessTest::listOffersOnlyWhatExistsAtTheBitsTyped_data() {
  QTest::addColumn<QString>("bits");
  QTest::addColumn<QStringList>("offered");
  const QString pcm = QStringLiteral("pcm");
  // `pcm` is offered in every row, even for 12 bits and for text that is no number. The others
  // come and go with the size: float needs 32 or 64, and the two laws need 8.
  QTest::newRow("8") << "8" << QStringList{pcm, "signed", "unsigned", "mu-law", "a-law"};
  QTest::newRow("16") << "16" << QStringList{pcm, "signed", "unsigned"};
  QTest::newRow("32") << "32" << QStringList{pcm, "signed", "unsigned", "float"};
  QTest::newRow("64") << "64" << QStringList{pcm, "float"};
  QTest::newRow("12") << "12" << QStringList{pcm};
  QTest::newRow("not a number") << "x" << QStringList{pcm};
}

void EncodingGuessTest::listOffersOnlyWhatExistsAtTheBitsTyped() {
  QFETCH(QString, bits);
  QFETCH(QStringList, offered);
  Open();
  // Chosen before the bits are typed, so in the 8, 16 and 12 rows the current choice is one that
  // has just become unavailable. It must be disabled without being replaced.
  List(IDC_ENCODING)->setCurrentIndex(List(IDC_ENCODING)->findText(QStringLiteral("float")));
  dlg_->SetDlgItemText(IDC_BITS, bits);
  // The combo box has no call of its own for disabling one entry; the flag sits on the items of
  // its model.
  const auto* model = qobject_cast<QStandardItemModel*>(List(IDC_ENCODING)->model());
  QVERIFY(model != nullptr);
  QStringList enabled;
  for (int i = 0; i < model->rowCount(); ++i) {
    if (model->item(i)->isEnabled()) enabled << model->item(i)->text();
  }
  QCOMPARE(enabled, offered);
  // Every encoding keeps its place, and the one chosen stays chosen.
  QCOMPARE(model->rowCount(), static_cast<int>(kEncodings.size()));
  QCOMPARE(dlg_->GetDlgItemText(IDC_ENCODING), QStringLiteral("float"));
}

void EncodingGuessTest::aReadingThatDoesNotExistIsRefusedOnce_data() {
  QTest::addColumn<QString>("encoding");
  QTest::addColumn<int>("bits");
  // When true, a valid Listen comes first, so the refusal also has to end a stream that is already
  // running.
  QTest::addColumn<bool>("playingBefore");
  QTest::newRow("float at 16") << "float" << 16 << false;
  QTest::newRow("mu-law at 16, over a stream") << "mu-law" << 16 << true;
  QTest::newRow("signed at 12") << "signed" << 12 << false;
  QTest::newRow("a-law at 0, over a stream") << "a-law" << 0 << true;
}

// One box, which names what exists; the device is not asked and nothing
// plays. The next Listen in a reading that exists plays again.
void EncodingGuessTest::aReadingThatDoesNotExistIsRefusedOnce() {
  QFETCH(QString, encoding);
  QFETCH(int, bits);
  QFETCH(bool, playingBefore);
  Open();
  // At the dialog's first settings, 176,400 bytes a second, this lasts about 2.27 seconds.
  UseFile("source.bin", PatternBytes(400000));
  if (playingBefore) {
    QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
    QVERIFY(S_IsStreaming(0));
  }
  // Nothing may have been reported by the valid Listen, or the count of one below would not belong
  // to the refusal.
  QVERIFY(errors_->messages().empty());
  List(IDC_ENCODING)->setCurrentIndex(List(IDC_ENCODING)->findText(encoding));
  dlg_->SetDlgItemText(IDC_BITS, QString::number(bits));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);

  QCOMPARE(errors_->messages().size(), std::size_t{1});
  const QString text = QString::fromStdString(errors_->messages().front());
  // The message has to name both the combinations that exist and the encoding that was asked for.
  QVERIFY2(text.contains(QString::fromLatin1(kEncodingCombinations)), qPrintable(text));
  QVERIFY2(text.contains(encoding), qPrintable(text));
  // Holds for the rows with an earlier stream too: the refused press stops the old sound and does
  // not leave it playing. The source descriptor is back at -1 and the timer that feeds the stream
  // is idle.
  QVERIFY(!S_IsStreaming(0));
  QCOMPARE(g_sourceSelection.descriptor, -1);
  QVERIFY(!dlg_->StreamTimer()->isActive());

  // Cleared so that the check after the next Listen sees only what that press reports.
  errors_->clear();
  List(IDC_ENCODING)->setCurrentIndex(0);
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("16"));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QVERIFY(errors_->messages().empty());
  QVERIFY(S_IsStreaming(0));
}

void EncodingGuessTest::defaultsKeepTheDumpHeader() {
  Open();
  const std::vector<uint8_t> bytes = PatternBytes(3000, 4);
  UseFile("source.bin", bytes);
  // Offset 200 and count 1000 select bytes 200 to 1199 of the 3000. With the 44-byte header the
  // file expected below is 1044 bytes long.
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("200"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("1000"));
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("1"));
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("22050"));
  // Dump takes its format from the last Listen, not from the boxes, so without this press the 1
  // channel and 22050 Hz typed above would not reach the header.
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QVERIFY(errors_->messages().empty());

  const QString folder = QString::fromStdString(temp_->path().string());
  OnNextModal<QFileDialog>([folder](QFileDialog* save) {
    // A save dialog left open would keep the click on Dump from returning, so it is closed if
    // typing the name did not do it.
    auto closeAnyway = qScopeGuard([save] {
      if (save->isVisible()) save->reject();
    });
    TypeIntoFileDialog(save, folder, QStringLiteral("out"));
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  const std::vector<uint8_t> written = ReadFileBytes(temp_->File("out.wav"));
  std::vector<uint8_t> expected = PcmHeader(1, 16, 22050, 1000);
  expected.insert(expected.end(), bytes.begin() + 200, bytes.begin() + 1200);
  QVERIFY(written == expected);
  QVERIFY(errors_->messages().empty());
}

void EncodingGuessTest::mapReadsTheBytesAsTheListsSay() {
  Open();
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("16"));
  // `pcm` is not a layout of its own for the map: at 16 bits it is read as signed little-endian.
  QCOMPARE(dlg_->FileMap()->Format().layout,
           (SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle}));
  List(IDC_ENCODING)->setCurrentIndex(2);  // unsigned
  List(IDC_BYTE_ORDER)->setCurrentIndex(1);
  // No button was pressed in between; a change in either list reaches the map by itself.
  QCOMPARE(dlg_->FileMap()->Format().layout,
           (SampleLayout{SampleEncoding::kUnsigned, 16, ByteOrder::kBig}));
  // And still the boxes: at 8 bits the order means nothing.
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("8"));
  QCOMPARE(dlg_->FileMap()->Format().layout,
           (SampleLayout{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle}));
  // Only Listen reads them for playback.
  QCOMPARE(g_playbackFormat.encoding, SampleEncoding::kPcm);
}

void EncodingGuessTest::guessListsTheToneFirstAndChoosingFillsTheBoxes_data() {
  QTest::addColumn<int>("randomHead");  // bytes of noise before the offset
  QTest::addColumn<int>("pad");         // bytes between the offset and the first sample
  QTest::addColumn<int>("offset");
  QTest::addColumn<QString>("firstRow");
  QTest::addColumn<QString>("offsetAfter");
  const QString aligned = QStringLiteral("signed 16-bit big-endian, 2 channels");
  // The start is counted from the offset box, not from the beginning of the file. With offset 1000
  // and one pad byte the row still says +1, and choosing it puts 1001 in the box.
  const QString oneIn = aligned + QStringLiteral(", start +1");
  QTest::newRow("from the start") << 0 << 0 << 0 << aligned << QStringLiteral("0");
  QTest::newRow("one byte in") << 0 << 1 << 0 << oneIn << QStringLiteral("1");
  QTest::newRow("from an offset, one byte in")
      << 1000 << 1 << 1000 << oneIn << QStringLiteral("1001");
  // Beyond the file, Listen would start at 0; so does the guess.
  QTest::newRow("offset beyond the file") << 0 << 0 << 99999999 << aligned << QStringLiteral("0");
}

void EncodingGuessTest::guessListsTheToneFirstAndChoosingFillsTheBoxes() {
  QFETCH(int, randomHead);
  QFETCH(int, pad);
  QFETCH(int, offset);
  QFETCH(QString, firstRow);
  QFETCH(QString, offsetAfter);
  Open();
  std::vector<uint8_t> bytes = PatternBytes(static_cast<std::size_t>(randomHead), 12);
  const std::vector<uint8_t> tone = Tone(static_cast<std::size_t>(pad));
  bytes.insert(bytes.end(), tone.begin(), tone.end());
  UseFile("tone.raw", bytes);
  dlg_->SetDlgItemText(IDC_OFFSET, QString::number(offset));
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("1"));
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("8"));
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("16000"));

  GuessAndWait();
  QVERIFY2(Guesses().count() >= 1, qPrintable(Status()));
  QVERIFY(Guesses().count() <= 5);
  // The reading, its score, its start, then the tone's rates when it ranks.
  QCOMPARE(Guesses().cell(0, kReadingColumn), firstRow);
  const double score = Guesses().data(0, kScoreColumn, kFoundSortRole).toDouble();
  QVERIFY(score >= 0.5);
  QCOMPARE(Guesses().cell(0, kScoreColumn), QString::number(score, 'f', 2));
  QCOMPARE(Guesses().cell(0, kStartColumn), GroupedNumber(offsetAfter.toULongLong()));
  // A steady tone is long enough to rank.
  QCOMPARE(Status(),
           QStringLiteral("Best first. Choose one to be offered the likeliest of its rates."));
  // Nothing was chosen yet.
  QCOMPARE(dlg_->GetDlgItemText(IDC_BITS), QStringLiteral("8"));

  Guesses().choose(0);
  QCOMPARE(dlg_->GetDlgItemText(IDC_CHANNELS), QStringLiteral("2"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_BITS), QStringLiteral("16"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_ENCODING), QStringLiteral("signed"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_BYTE_ORDER), QStringLiteral("big"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_OFFSET), offsetAfter);
  // The rate is the user's.
  QCOMPARE(dlg_->GetDlgItemText(IDC_RATE), QStringLiteral("16000"));
  // Choosing is not listening.
  QVERIFY(!S_IsStreaming(0));
}

// The tune's likely rates show in its row, worked out on the guess's thread;
// choosing the row leaves the rate box alone, and only the offer beside it,
// clicked or reached by its key, fills it.
void EncodingGuessTest::aGuessOffersItsLikelyRateOnlyWhenAsked() {
  const SampleLayout s16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  const std::vector<uint8_t> bytes = EncodeSamples(PluckedTune(44100, 8), s16);
  // The tune's own rate comes first.
  const QString offer = QStringLiteral("44,100");

  Open();
  UseFile("tune.raw", bytes);
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("12345"));
  GuessAndWait();
  QVERIFY2(Guesses().count() >= 1, qPrintable(Status()));
  QCOMPARE(Guesses().cell(0, kReadingColumn),
           QStringLiteral("signed 16-bit little-endian, 1 channel"));
  const QString said = Guesses().cell(0, kRatesColumn);
  QVERIFY2(said.startsWith(offer + QStringLiteral(" Hz (")), qPrintable(said));
  QVERIFY2(said.contains(QRegularExpression(QStringLiteral(
               "^[0-9,]+ Hz \\((sure|likely|a guess); also [0-9,]+ or [0-9,]+\\)$"))),
           qPrintable(said));
  const QString word = said.section(QLatin1Char('('), 1).section(QLatin1Char(';'), 0, 0);
  QCOMPARE(Status(),
           QStringLiteral("Best first. Choose one to be offered the likeliest of its rates."));
  // A row below the likely score carries no rate.
  for (int row = 1; row < Guesses().count(); ++row) {
    if (Guesses().data(row, kScoreColumn, kFoundSortRole).toDouble() < 0.5) {
      QVERIFY2(Guesses().cell(row, kRatesColumn).isEmpty(), qPrintable(Guesses().text(row)));
    }
  }
  QVERIFY(Button(IDC_USE_RATE)->isHidden());

  // Choosing fills the reading, never the rate.
  Guesses().choose(0);
  QCOMPARE(dlg_->GetDlgItemText(IDC_BITS), QStringLiteral("16"));
  QCOMPARE(dlg_->GetDlgItemText(IDC_RATE), QStringLiteral("12345"));
  QVERIFY(!Button(IDC_USE_RATE)->isHidden());
  QCOMPARE(Button(IDC_USE_RATE)->text(), QStringLiteral("&Use %1 Hz (%2)").arg(offer, word));
  // Its whole text shows, inside the window, and it sits in free space: it
  // covers no other control.
  const QRect offerRect = Button(IDC_USE_RATE)->geometry();
  QVERIFY2(offerRect.width() >= Button(IDC_USE_RATE)->sizeHint().width(),
           qPrintable(QString::number(offerRect.width())));
  QVERIFY(dlg_->rect().contains(offerRect));
  for (QWidget* child : dlg_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == Button(IDC_USE_RATE) || child->isHidden()) continue;
    QVERIFY2(!child->geometry().intersects(offerRect), qPrintable(child->objectName()));
  }

  QTest::mouseClick(Button(IDC_USE_RATE), Qt::LeftButton);
  QCOMPARE(dlg_->GetDlgItemText(IDC_RATE), QStringLiteral("44100"));
  QVERIFY(!S_IsStreaming(0));

  // From the keyboard: Alt+U, from wherever the focus is.
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("12345"));
  Guesses().table()->setFocus();
  QTest::keyClick(Guesses().table(), Qt::Key_U, Qt::AltModifier);
  QCOMPARE(dlg_->GetDlgItemText(IDC_RATE), QStringLiteral("44100"));

  // A new guess withdraws the offer until a row is chosen again.
  QTest::mouseClick(Button(IDC_GUESS), Qt::LeftButton);
  QVERIFY(Button(IDC_USE_RATE)->isHidden());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->GuessRunner()->Running(), 30000);
  QVERIFY(Button(IDC_USE_RATE)->isHidden());
}

void EncodingGuessTest::doubleClickOrEnterListensToTheGuess_data() {
  QTest::addColumn<bool>("enter");
  QTest::newRow("double click") << false;
  QTest::newRow("Enter") << true;
}

void EncodingGuessTest::doubleClickOrEnterListensToTheGuess() {
  QFETCH(bool, enter);
  Open();
  UseFile("tone.raw", Tone(0));
  GuessAndWait();
  QVERIFY(Guesses().count() >= 1);

  QSignalSpy listen(Button(IDC_LISTEN), &QPushButton::clicked);
  ActivateFirstRow(Guesses().table(), enter);
  QVERIFY(S_IsStreaming(0));
  QCOMPARE(g_playbackFormat.channels, 2);
  QCOMPARE(g_playbackFormat.bitsPerSample, 16);
  QCOMPARE(g_playbackFormat.encoding, SampleEncoding::kSigned);
  QCOMPARE(g_playbackFormat.byteOrder, ByteOrder::kBig);
  // Once, not again through the dialog's default button.
  QCOMPARE(listen.count(), 0);
  QVERIFY(errors_->messages().empty());
}

void EncodingGuessTest::randomBytesLookLikeNoSound() {
  Open();
  UseFile("random.bin", PatternBytes(200000, 12));
  GuessAndWait();
  QCOMPARE(Status(), QStringLiteral("Nothing here looks like sound."));
  QVERIFY(Guesses().count() >= 1);
  const QBrush greyed = QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
  for (int row = 0; row < Guesses().count(); ++row) {
    QVERIFY(Guesses().data(row, kScoreColumn, kFoundSortRole).toDouble() < 0.5);
    QCOMPARE(Guesses().data(row, kReadingColumn, Qt::ForegroundRole).value<QBrush>(), greyed);
  }
}

void EncodingGuessTest::guessAgainDropsTheEarlierResult() {
  Open();
  WriteFileBytes(temp_->File("tone.raw"), Tone(0));
  UseFile("random.bin", PatternBytes(200000, 12));
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("tone.raw")));
  QTest::mouseClick(Button(IDC_GUESS), Qt::LeftButton);
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("random.bin")));
  GuessAndWait();
  // Both guesses are done: only the second press shows.
  QCOMPARE(Status(), QStringLiteral("Nothing here looks like sound."));
  for (int row = 0; row < Guesses().count(); ++row) {
    QVERIFY(Guesses().data(row, kScoreColumn, kFoundSortRole).toDouble() < 0.5);
  }
}

void EncodingGuessTest::guessOnAFileThatCannotBeReadSaysWhy() {
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("missing.bin")));
  GuessAndWait();
  QVERIFY2(Status().startsWith(QStringLiteral("The file cannot be read: ")), qPrintable(Status()));
  QCOMPARE(Guesses().count(), 0);
  // No error box: the status line says it.
  QVERIFY(errors_->messages().empty());

  WriteFileBytes(temp_->File("empty.bin"), {});
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("empty.bin")));
  GuessAndWait();
  QCOMPARE(Guesses().count(), 0);
}

QTEST_MAIN(EncodingGuessTest)
#include "encoding_guess_test.moc"
