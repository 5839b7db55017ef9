// The dialog's Find sounds button, the list of sounds it fills and the
// marks of the sounds on the map.

#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include "analysis/rate_estimate.h"
#include "analysis/worker_fan_out.h"
#include "app/start_up.h"
#include "common/playback_format.h"
#include "sound/streaming.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"
#include "ui/analysis_runner.h"
#include "ui/background_job.h"
#include "ui/file_map_widget.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

ByteReader MemoryReader(const std::vector<uint8_t>& bytes) {
  return [&bytes](uint8_t* out, std::size_t size, uint64_t at) {
    if (at >= bytes.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(size, bytes.size() - at);
    std::memcpy(out, bytes.data() + at, n);
    return n;
  };
}

// The status line's hint when a sound found has rates.
const QString kChooseForRate =
    QStringLiteral(" Choose one to be offered the likeliest of its rates.");

struct Placed {
  uint64_t offset = 0;
  uint64_t count = 0;
};

// Two sounds among random bytes: a stereo tone as signed 16-bit big-endian
// frames, and speech as unsigned 8-bit mono samples.
struct TwoSounds {
  std::vector<uint8_t> bytes;
  Placed tone;
  Placed speech;
};

TwoSounds MakeTwoSounds() {
  TwoSounds file;
  auto add = [&file](const std::vector<uint8_t>& part) {
    const Placed placed{file.bytes.size(), part.size()};
    file.bytes.insert(file.bytes.end(), part.begin(), part.end());
    return placed;
  };
  add(PatternBytes(100000, 3));
  file.tone = add(BigEndianStereoTone(0, 16000, 16000.0));
  add(PatternBytes(80000, 4));
  // Long enough for its rate to show.
  const std::vector<float> voice = VoicedSpeech(16000, 120, 6.0, 5);
  file.speech = add(EncodeSamples(std::vector<double>(voice.begin(), voice.end()),
                                  {SampleEncoding::kUnsigned, 8, ByteOrder::kLittle}));
  add(PatternBytes(60000, 6));
  return file;
}

}  // namespace

class SoundListTest : public DialogTestBase {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void findSoundsListsBothAndChoosingFillsTheBoxes();
  void enterOrDoubleClickListensToTheSound_data();
  void enterOrDoubleClickListensToTheSound();
  void aSelectionIsSearchedAlone();
  void aSoundsLikelyRateIsTakenOnlyWhenAsked();
  void theRatesAreEstimatedSoundBySoundAndStopBetweenThem();
  void cancelDropsTheResult();
  void cancelStopsTheRateEstimatesUnderWay();
  void guessTakesTheListBack();
  void guessAndFindSoundsKeepEachOthersResults();
  void theAccessKeyAndTheTabOrder();
  void theMapMarksTheSounds();
  void dumpAfterChoosingASoundWritesItsReading_data();
  void dumpAfterChoosingASoundWritesItsReading();
  void aNewFileNameClearsWhatWasFound();
  void theStatusLineIsCutInTheMiddleAndReadsWhole();
  void theStatusCountsTheLikelySounds_data();
  void theStatusCountsTheLikelySounds();
  void unlikelySoundsAreGreyedOrHidden();
  void theColumnsSayWhatTheyHold();
  void theCountSaysHowManyAreLikely_data();
  void theCountSaysHowManyAreLikely();
  void theTableSortsByAnyColumnAsNumbers_data();
  void theTableSortsByAnyColumnAsNumbers();
  void theListAndTheMapShowAFocusMark_data();
  void theListAndTheMapShowAFocusMark();
  void theMapsNextSoundKeyChoosesTheListedSoundWhole();
  void upAndDownInTheTableChooseTheNextSoundWhole();
  void theLikelyOnlyBoxFiltersAndKeepsInStep();
  void aSoundsRowSaysItsSecondsAtTheRateGiven_data();
  void aSoundsRowSaysItsSecondsAtTheRateGiven();

 private:
  TableRows List() { return TableRows(dlg_->ShownTable()); }
  QString Status() { return dlg_->GetDlgItemText(IDC_GUESS_STATUS); }
  void UseTwoSounds();
  // Presses Find sounds and waits in the event loop for the search to end.
  void FindAndWait();

  TwoSounds file_;
  SettingsSandbox settings_;
};

void SoundListTest::init() {
  StartTest();
  file_ = MakeTwoSounds();
}

void SoundListTest::cleanup() {
  EndTest();
}

void SoundListTest::UseTwoSounds() {
  WriteFileBytes(temp_->File("two.bin"), file_.bytes);
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("two.bin")));
}

void SoundListTest::FindAndWait() {
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  // The click returned before the search was done: the UI thread did not wait.
  QVERIFY(Status().startsWith(QStringLiteral("Finding sounds...")));
  QCOMPARE(Button(IDC_FIND_SOUNDS)->text(), QStringLiteral("Cancel"));
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->SoundScanner()->Running(), 60000);
  QCOMPARE(Button(IDC_FIND_SOUNDS)->text(), QStringLiteral("&Find sounds"));
}

void SoundListTest::findSoundsListsBothAndChoosingFillsTheBoxes() {
  Open();
  UseTwoSounds();
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("16000"));
  QSignalSpy rateProgress(dlg_->SoundScanner(), &AnalysisRunner::RateProgress);
  FindAndWait();
  QCOMPARE(List().count(), 2);
  // The rates were weighed after the search, every sound's.
  QVERIFY(!rateProgress.isEmpty());
  QCOMPARE(rateProgress.last().at(0).toULongLong(), 2u);
  QCOMPARE(rateProgress.last().at(1).toULongLong(), 2u);

  QVERIFY2(List().text(0).contains(QStringLiteral("signed 16-bit big-endian, 2 channels")),
           qPrintable(List().text(0)));
  QVERIFY2(List().text(1).contains(QStringLiteral("unsigned 8-bit, 1 channel")),
           qPrintable(List().text(1)));

  struct Expected {
    Placed placed;
    int channels;
    int bits;
    SampleEncoding encoding;
    ByteOrder order;
    std::size_t sample;
    const char* firstRate;  // none: a steady tone holds no clue to its rate
  };
  const Expected expected[] = {
      {file_.tone, 2, 16, SampleEncoding::kSigned, ByteOrder::kBig, 2, nullptr},
      {file_.speech, 1, 8, SampleEncoding::kUnsigned, ByteOrder::kLittle, 1, "16,000"},
  };
  int withRates = 0;
  for (int row = 0; row < 2; ++row) {
    const Expected& want = expected[row];
    List().choose(row);
    const qint64 offset = Edit(IDC_OFFSET)->text().toLongLong();
    const qint64 count = Edit(IDC_LENGTH)->text().toLongLong();
    // Within a kibibyte of the sound's edges, on one of its samples, whole blocks.
    QVERIFY2(std::abs(offset - static_cast<qint64>(want.placed.offset)) <= 1024,
             qPrintable(QString::number(offset)));
    QVERIFY(std::abs(offset + count -
                     static_cast<qint64>(want.placed.offset + want.placed.count)) <= 1024);
    QCOMPARE((offset - static_cast<qint64>(want.placed.offset)) % static_cast<qint64>(want.sample),
             0);
    QCOMPARE(count % (want.channels * want.bits / 8), 0);
    QCOMPARE(Edit(IDC_CHANNELS)->text(), QString::number(want.channels));
    QCOMPARE(Edit(IDC_BITS)->text(), QString::number(want.bits));
    QCOMPARE(dlg_->GetDlgItemText(IDC_ENCODING),
             QString::fromLatin1(EncodingName(want.encoding).data()));
    if (want.bits > 8) {
      QCOMPARE(dlg_->GetDlgItemText(IDC_BYTE_ORDER),
               want.order == ByteOrder::kBig ? QStringLiteral("big") : QStringLiteral("little"));
    }
    // The row: where it starts in decimal and hex, its length in bytes and
    // in seconds at the rate box's value, its score, then its reading.
    const QString seconds = QString::number(
        static_cast<double>(count) / (16000.0 * want.channels * want.bits / 8), 'f', 2);
    QCOMPARE(List().cell(row, kStartColumn), GroupedNumber(static_cast<uint64_t>(offset)));
    QCOMPARE(List().cell(row, kStartHexColumn),
             QStringLiteral("0x") + QString::number(offset, 16).toUpper());
    QCOMPARE(List().cell(row, kLengthColumn), GroupedNumber(static_cast<uint64_t>(count)));
    QCOMPARE(List().cell(row, kSecondsColumn), seconds);
    bool scored = false;
    const QString score = List().cell(row, kScoreColumn);
    QVERIFY2(score.toDouble(&scored) >= 0.5 && scored, qPrintable(score));
    // Then the three rates, the first with its word, as a guess's row says
    // them; the first offered beside the rate box, not put in it.
    const QString said = List().cell(row, kRatesColumn);
    const QString first = said.section(QLatin1Char(' '), 0, 0);
    if (want.firstRate != nullptr) QCOMPARE(first, QString::fromLatin1(want.firstRate));
    QVERIFY2(said.contains(QRegularExpression(QStringLiteral(
                 "^[0-9,]+ Hz \\((sure|likely|a guess); also [0-9,]+ or [0-9,]+\\)$"))),
             qPrintable(said));
    const QString word = said.section(QLatin1Char('('), 1).section(QLatin1Char(';'), 0, 0);
    QVERIFY(!Button(IDC_USE_RATE)->isHidden());
    QCOMPARE(Button(IDC_USE_RATE)->text(), QStringLiteral("&Use %1 Hz (%2)").arg(first, word));
    ++withRates;
    // The rate stays as typed.
    QCOMPARE(Edit(IDC_RATE)->text(), QStringLiteral("16000"));
    // The map selects it.
    QTRY_VERIFY(dlg_->FileMap()->Picture().length != 0);
  }

  QVERIFY2(withRates > 0, "the speech should show its rate");
  QCOMPARE(Status(), QStringLiteral("2 sounds found in bytes 0 to %1.")
                             .arg(GroupedNumber(file_.bytes.size() - 1)) +
                         kChooseForRate);

  // The seconds follow the rate box.
  const qint64 count = Edit(IDC_LENGTH)->text().toLongLong();
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("32000"));
  QCOMPARE(List().cell(1, kSecondsColumn),
           QString::number(static_cast<double>(count) / 32000.0, 'f', 2));
  QCOMPARE(List().current(), 1);
  QVERIFY(errors_->messages().empty());
}

void SoundListTest::enterOrDoubleClickListensToTheSound_data() {
  QTest::addColumn<bool>("enter");
  QTest::newRow("Enter") << true;
  QTest::newRow("double click") << false;
}

void SoundListTest::enterOrDoubleClickListensToTheSound() {
  QFETCH(bool, enter);
  Open();
  UseTwoSounds();
  FindAndWait();
  QCOMPARE(List().count(), 2);

  QSignalSpy listen(Button(IDC_LISTEN), &QPushButton::clicked);
  ActivateFirstRow(List().table(), enter);
  QVERIFY(S_IsStreaming(0));
  QCOMPARE(g_playbackFormat.channels, 2);
  QCOMPARE(g_playbackFormat.bitsPerSample, 16);
  QCOMPARE(g_playbackFormat.encoding, SampleEncoding::kSigned);
  QCOMPARE(g_playbackFormat.byteOrder, ByteOrder::kBig);
  // The stream plays the sound's range, as the boxes now say.
  QCOMPARE(g_sourceSelection.startOffset, Edit(IDC_OFFSET)->text().toLongLong());
  QCOMPARE(g_sourceSelection.byteCount, Edit(IDC_LENGTH)->text().toLongLong());
  QVERIFY(std::abs(g_sourceSelection.startOffset - static_cast<int64_t>(file_.tone.offset)) <=
          1024);
  // Once, not again through the dialog's default button.
  QCOMPARE(listen.count(), 0);
  QVERIFY(errors_->messages().empty());
}

void SoundListTest::aSelectionIsSearchedAlone() {
  Open();
  UseTwoSounds();
  // From the random bytes before the tone to those after it.
  const uint64_t from = 50000;
  const uint64_t until = file_.tone.offset + file_.tone.count + 40000;
  dlg_->SetDlgItemText(IDC_OFFSET, QString::number(from));
  dlg_->SetDlgItemText(IDC_LENGTH, QString::number(until - from));
  FindAndWait();
  QVERIFY2(List().count() == 1, qPrintable(Status()));
  List().choose(0);
  QCOMPARE(Edit(IDC_CHANNELS)->text(), QStringLiteral("2"));
  QVERIFY(std::abs(Edit(IDC_OFFSET)->text().toLongLong() -
                   static_cast<qint64>(file_.tone.offset)) <= 1024);
  // The hint to choose comes with a rate to offer: the tone is long enough
  // to rank.
  QVERIFY2(Status() == (QStringLiteral("1 sound found in bytes %1 to %2.")
                            .arg(GroupedNumber(from), GroupedNumber(until - 1)) +
                        kChooseForRate),
           qPrintable(Status()));

  // A range of random bytes alone holds none.
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("0"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("90000"));
  FindAndWait();
  QCOMPARE(List().count(), 0);
  QCOMPARE(Status(), QStringLiteral("No sound found in bytes 0 to 89,999."));

  // A file that cannot be read says why on the status line, not in a box.
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("missing.bin")));
  FindAndWait();
  QVERIFY2(Status().startsWith(QStringLiteral("The file cannot be read: ")), qPrintable(Status()));
  QVERIFY(errors_->messages().empty());
}

// Choosing a sound offers its likely rate beside the rate box; only the
// offer, clicked or reached by its key, fills the box, and the seconds
// follow the box.
void SoundListTest::aSoundsLikelyRateIsTakenOnlyWhenAsked() {
  Open();
  UseTwoSounds();
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("12345"));
  FindAndWait();
  QCOMPARE(List().count(), 2);
  QVERIFY(Button(IDC_USE_RATE)->isHidden());

  List().choose(1);
  const qint64 count = Edit(IDC_LENGTH)->text().toLongLong();
  // The speech's own rate comes first.
  constexpr int kSpeechRate = 16000;
  const QString word =
      List().cell(1, kRatesColumn).section(QLatin1Char('('), -1).section(QLatin1Char(';'), 0, 0);
  QCOMPARE(Edit(IDC_RATE)->text(), QStringLiteral("12345"));
  QCOMPARE(List().cell(1, kSecondsColumn),
           QString::number(static_cast<double>(count) / 12345.0, 'f', 2));
  QVERIFY(!Button(IDC_USE_RATE)->isHidden());
  QCOMPARE(Button(IDC_USE_RATE)->text(),
           QStringLiteral("&Use %1 Hz (%2)").arg(GroupedNumber(kSpeechRate), word));

  QTest::mouseClick(Button(IDC_USE_RATE), Qt::LeftButton);
  QCOMPARE(Edit(IDC_RATE)->text(), QString::number(kSpeechRate));
  QVERIFY(!S_IsStreaming(0));
  QCOMPARE(List().current(), 1);
  QCOMPARE(List().cell(1, kSecondsColumn),
           QString::number(static_cast<double>(count) / kSpeechRate, 'f', 2));
  // Still offered: the row is still the chosen one.
  QVERIFY(!Button(IDC_USE_RATE)->isHidden());

  // From the keyboard: Alt+U, with the focus on the list.
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("12345"));
  List().table()->setFocus();
  QTest::keyClick(List().table(), Qt::Key_U, Qt::AltModifier);
  QCOMPARE(Edit(IDC_RATE)->text(), QString::number(kSpeechRate));

  // Another sound offers its own first rate instead.
  List().choose(0);
  const QString toneRates = List().cell(0, kRatesColumn);
  QVERIFY(!Button(IDC_USE_RATE)->isHidden());
  QCOMPARE(Button(IDC_USE_RATE)->text(),
           QStringLiteral("&Use %1 Hz (%2)")
               .arg(toneRates.section(QLatin1Char(' '), 0, 0),
                    toneRates.section(QLatin1Char('('), 1).section(QLatin1Char(';'), 0, 0)));

  // A new search (over the whole file again) withdraws it until a sound is
  // chosen again.
  List().choose(1);
  QVERIFY(!Button(IDC_USE_RATE)->isHidden());
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("0"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("0"));
  FindAndWait();
  QCOMPARE(List().count(), 2);
  QVERIFY(Button(IDC_USE_RATE)->isHidden());
  List().choose(1);
  QVERIFY(!Button(IDC_USE_RATE)->isHidden());
  // So does Guess, which takes the list back.
  QTest::mouseClick(Button(IDC_GUESS), Qt::LeftButton);
  QVERIFY(Button(IDC_USE_RATE)->isHidden());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->GuessRunner()->Running(), 30000);
  QVERIFY(errors_->messages().empty());
}

// Speech and noise in turn: each sound's rates are its own, in its place,
// whichever thread weighed them; a stop lets only the estimates under way
// end.
void SoundListTest::theRatesAreEstimatedSoundBySoundAndStopBetweenThem() {
  const SampleLayout u8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
  const std::vector<float> voice = VoicedSpeech(16000, 120, 6.0, 5);
  const std::vector<uint8_t> speech =
      EncodeSamples(std::vector<double>(voice.begin(), voice.end()), u8);
  std::vector<uint8_t> bytes;
  std::vector<SoundRegion> sounds;
  for (unsigned i = 0; i < 24; ++i) {
    const std::vector<uint8_t> part = i % 2 == 0 ? speech : PatternBytes(speech.size(), i);
    SoundRegion sound;
    sound.offset = bytes.size();
    sound.count = part.size();
    sound.reading.layout = u8;
    sound.reading.channels = 1;
    sounds.push_back(sound);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  const auto ratesOf = [](const RateEstimate& rates) {
    std::vector<int32_t> values;
    for (const RateSuggestion& rate : rates.rates) values.push_back(rate.rate);
    return values;
  };
  const ByteReader memory = MemoryReader(bytes);

  std::mutex lock;
  std::vector<uint64_t> heard;
  const std::vector<RateEstimate> all =
      EstimateSoundRates(memory, sounds, {}, [&](uint64_t done, uint64_t total) {
        const std::lock_guard<std::mutex> guard(lock);
        heard.push_back(done);
        QCOMPARE(total, sounds.size());
      });
  QCOMPARE(all.size(), sounds.size());
  QVERIFY2(!all[0].rates.empty(), "the speech should show its rate");
  // Each as it is alone, unless its neighbours decided its first rate.
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (all[i].source == RateSource::kNeighbours) continue;
    const RateEstimate alone = EstimateRates(memory, sounds[i].offset, sounds[i].count, u8, 1);
    QCOMPARE(ratesOf(all[i]), ratesOf(alone));
  }
  QVERIFY(!heard.empty());
  QVERIFY(std::is_sorted(heard.begin(), heard.end()));
  QCOMPARE(heard.back(), sounds.size());

  // Every read asks to stop: each thread ends the estimate it is on, and no
  // thread starts another.
  std::stop_source stop;
  std::set<std::size_t> read;
  const ByteReader stopping = [&](uint8_t* out, std::size_t size, uint64_t at) {
    {
      const std::lock_guard<std::mutex> guard(lock);
      stop.request_stop();
      read.insert(static_cast<std::size_t>(at / speech.size()));
    }
    return memory(out, size, at);
  };
  const std::vector<RateEstimate> stopped =
      EstimateSoundRates(stopping, sounds, stop.get_token(), {});
  QCOMPARE(stopped.size(), sounds.size());
  QVERIFY2(!read.empty() && read.size() <= 8, qPrintable(QString::number(read.size())));
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (read.count(i) == 0) QVERIFY(stopped[i].rates.empty());
  }
}

void SoundListTest::cancelDropsTheResult() {
  Open();
  UseTwoSounds();
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QCOMPARE(Button(IDC_FIND_SOUNDS)->text(), QStringLiteral("Cancel"));
  // Pressed again before the search could hand anything over.
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QCOMPARE(Button(IDC_FIND_SOUNDS)->text(), QStringLiteral("&Find sounds"));
  QCOMPARE(Status(), QStringLiteral("Finding sounds was cancelled."));
  QVERIFY(!dlg_->SoundScanner()->Running());
  // The worker ends alone; what it found never shows.
  // Its posts come before its end: once it is gone, none is left unhandled.
  QTRY_COMPARE_WITH_TIMEOUT(dlg_->SoundScanner()->Job()->Workers(), std::size_t{0}, 60000);
  QCOMPARE(List().count(), 0);
  QCOMPARE(Status(), QStringLiteral("Finding sounds was cancelled."));

  // A new search after it reports as usual.
  FindAndWait();
  QCOMPARE(List().count(), 2);

  // Closed while a search runs: the search is dropped, and the dialog's end
  // waits for its worker.
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QVERIFY(dlg_->SoundScanner()->Running());
  dlg_->OnDestroy();
  QVERIFY(!dlg_->SoundScanner()->Running());
  dlg_.reset();
}

// Once armed, holds every read until the test opens it, and counts the
// reads that come after that.
class HoldingIo : public FileIo {
 public:
  ssize_t PositionedRead(int fd, void* buffer, std::size_t count, off_t position) override {
    {
      std::unique_lock lock(mutex_);
      if (armed_ && !open_) {
        ++held_;
        opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
      }
      if (open_) ++afterOpen_;
    }
    return FileIo::PositionedRead(fd, buffer, count, position);
  }
  void Arm() {
    const std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // Only before anything was held: a run whose estimates all ended before
  // the hold was armed leaves it armed for the next run's scan.
  void Disarm() {
    const std::lock_guard lock(mutex_);
    if (held_ == 0) armed_ = false;
  }
  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  int Held() {
    const std::lock_guard lock(mutex_);
    return held_;
  }
  int AfterOpen() {
    const std::lock_guard lock(mutex_);
    return afterOpen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool armed_ = false;
  bool open_ = false;
  int held_ = 0;
  int afterOpen_ = 0;
};

// Cancel while the sounds' rates are estimated stops the estimates under
// way, not only those not begun: the reads are held from the first rate
// reported, Cancel comes, and then each of the estimates' threads makes at
// most the read it had begun, where an estimate left to end would read on.
void SoundListTest::cancelStopsTheRateEstimatesUnderWay() {
  const SampleLayout u8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
  const std::vector<float> voice = VoicedSpeech(16000, 140, 1.0, 7);
  const std::vector<uint8_t> speech =
      EncodeSamples(std::vector<double>(voice.begin(), voice.end()), u8);
  std::vector<uint8_t> bytes;
  for (unsigned i = 0; i < 120; ++i) {
    const std::vector<uint8_t> gap = PatternBytes(12000, 100 + i);
    bytes.insert(bytes.end(), gap.begin(), gap.end());
    bytes.insert(bytes.end(), speech.begin(), speech.end());
  }
  WriteFileBytes(temp_->File("many.bin"), bytes);
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("many.bin")));
  // The map reads the file too, on a job of its own: done before the hold.
  FileMapWidget* map = dlg_->FileMap();
  QTRY_VERIFY_WITH_TIMEOUT(map->Picture().complete && map->Picture().scanned &&
                               map->Picture().length == bytes.size() && !map->Computing(),
                           60000);
  // Outlives the test: a worker that failed to end would still read through it.
  static HoldingIo io;
  FileIo* const previous = InstallFileIo(&io);
  // Whatever fails below, no later test reads through a closed hold.
  const auto restore = qScopeGuard([previous] {
    io.Open();
    InstallFileIo(previous);
  });
  // The report of a rate reaches the dialog after the worker has gone on:
  // arm only on one that says estimates remain, and run the search again in
  // the rare case that they all ended before the hold was armed.
  const QMetaObject::Connection armed =
      connect(dlg_->SoundScanner(), &AnalysisRunner::RateProgress,
              [](quint64 done, quint64 total) {
                if (done < total) io.Arm();
              });
  for (int run = 0; run < 5 && io.Held() == 0; ++run) {
    QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(io.Held() > 0 || !dlg_->SoundScanner()->Running(), 60000);
    io.Disarm();
  }
  QVERIFY2(io.Held() > 0, "every run's estimates ended before the hold was armed");
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QCOMPARE(Status(), QStringLiteral("Finding sounds was cancelled."));
  io.Open();
  QTRY_COMPARE_WITH_TIMEOUT(dlg_->SoundScanner()->Job()->Workers(), std::size_t{0}, 60000);
  disconnect(armed);
  // As many threads as estimate side by side, at most.
  QVERIFY2(io.AfterOpen() <= kMostWorkers, qPrintable(QString::number(io.AfterOpen())));
}

void SoundListTest::guessTakesTheListBack() {
  Open();
  UseTwoSounds();
  FindAndWait();
  QCOMPARE(List().count(), 2);
  QVERIFY2(List().table()->toolTip().startsWith(QStringLiteral("The sounds found")),
           qPrintable(List().table()->toolTip()));
  // Guess over the tone's bytes: the list shows readings again, and
  // choosing one is a reading's choice, not a sound's.
  dlg_->SetDlgItemText(IDC_OFFSET, QString::number(file_.tone.offset));
  dlg_->SetDlgItemText(IDC_LENGTH, QString::number(file_.tone.count));
  QTest::mouseClick(Button(IDC_GUESS), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->GuessRunner()->Running(), 30000);
  QVERIFY(List().count() >= 1);
  QVERIFY2(List().cell(0, kScoreColumn).startsWith(QStringLiteral("0.")) ||
               List().cell(0, kScoreColumn).startsWith(QStringLiteral("1.")),
           qPrintable(List().text(0)));
  QVERIFY2(List().table()->toolTip().startsWith(QStringLiteral("The likeliest readings")),
           qPrintable(List().table()->toolTip()));
  List().choose(0);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(file_.tone.offset));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QString::number(file_.tone.count));
  QCOMPARE(Edit(IDC_CHANNELS)->text(), QStringLiteral("2"));

  // Find sounds pressed while a guess runs keeps the list for the sounds.
  QTest::mouseClick(Button(IDC_GUESS), Qt::LeftButton);
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("0"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("0"));
  FindAndWait();
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->GuessRunner()->Running(), 30000);
  QCOMPARE(List().count(), 2);
  QVERIFY(Status().startsWith(QStringLiteral("2 sounds found")));
}

// Each of Guess and Find sounds takes the list without wiping what the
// other found: the list goes back to it, rows, status and choice, until a
// new file name clears both.
void SoundListTest::guessAndFindSoundsKeepEachOthersResults() {
  Open();
  UseTwoSounds();
  FindAndWait();
  QCOMPARE(List().count(), 2);
  const QString soundsStatus = Status();
  const QString firstSound = List().text(0);
  List().choose(1);
  const QString speechOffset = Edit(IDC_OFFSET)->text();
  const QString speechLength = Edit(IDC_LENGTH)->text();

  dlg_->SetDlgItemText(IDC_OFFSET, QString::number(file_.tone.offset));
  dlg_->SetDlgItemText(IDC_LENGTH, QString::number(file_.tone.count));
  QTest::mouseClick(Button(IDC_GUESS), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->GuessRunner()->Running(), 30000);
  QVERIFY(!dlg_->ListShowsSounds());
  const int guessRows = List().count();
  QVERIFY(guessRows >= 1);
  const QString guessStatus = Status();
  const QString firstGuess = List().text(0);
  QVERIFY(Button(IDC_EXTRACT_ALL)->isHidden());
  // The sounds are still in their table.
  QCOMPARE(TableRows(dlg_->SoundTable()).count(), 2);
  QCOMPARE(TableRows(dlg_->SoundTable()).text(0), firstSound);

  // Back to the sounds: the same rows and status, and choosing one is a sound's choice.
  dlg_->ListSounds(true);
  QCOMPARE(List().count(), 2);
  QCOMPARE(List().text(0), firstSound);
  QCOMPARE(Status(), soundsStatus);
  QVERIFY(List().table()->toolTip().startsWith(QStringLiteral("The sounds found")));
  QVERIFY(!Button(IDC_EXTRACT_ALL)->isHidden());
  QCOMPARE(List().current(), 1);
  List().choose(0);
  List().choose(1);
  QCOMPARE(Edit(IDC_OFFSET)->text(), speechOffset);
  QCOMPARE(Edit(IDC_LENGTH)->text(), speechLength);

  // And to the readings again, which the search has not wiped either.
  dlg_->ListSounds(false);
  QCOMPARE(List().count(), guessRows);
  QCOMPARE(List().text(0), firstGuess);
  QCOMPARE(Status(), guessStatus);
  QVERIFY(Button(IDC_EXTRACT_ALL)->isHidden());
  List().choose(0);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(file_.tone.offset));

  // A new search keeps the readings too.
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("0"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("0"));
  FindAndWait();
  QCOMPARE(List().count(), 2);
  QCOMPARE(TableRows(dlg_->GuessTable()).count(), guessRows);
  dlg_->ListSounds(false);
  QCOMPARE(List().text(0), firstGuess);

  // A new file name clears both.
  Edit(IDC_FILENAME)->setText(QStringLiteral("other.bin"));
  QCOMPARE(List().count(), 0);
  dlg_->ListSounds(true);
  QCOMPARE(List().count(), 0);
  QVERIFY(Button(IDC_EXTRACT_ALL)->isHidden());
  dlg_->ListSounds(false);
  QCOMPARE(List().count(), 0);
}

void SoundListTest::theAccessKeyAndTheTabOrder() {
  Open();
  UseTwoSounds();
  dlg_->GetDlgItem(IDC_FILENAME)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
  QVERIFY(dlg_->SoundScanner()->Running());
  // The same key cancels.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
  QVERIFY(!dlg_->SoundScanner()->Running());
  QCOMPARE(Status(), QStringLiteral("Finding sounds was cancelled."));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->SoundScanner()->Running(), 60000);
  QCOMPARE(List().count(), 2);

  // Guess, then Find sounds, then the list they share.
  dlg_->GetDlgItem(IDC_GUESS)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), dlg_->GetDlgItem(IDC_FIND_SOUNDS));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), dlg_->SoundTable());
}

void SoundListTest::theMapMarksTheSounds() {
  Open();
  UseTwoSounds();
  FileMapWidget* map = dlg_->FileMap();
  QTRY_VERIFY_WITH_TIMEOUT(map->Picture().complete && map->Picture().scanned &&
                               map->Picture().length == file_.bytes.size() && !map->Computing(),
                           60000);
  QCOMPARE(map->Picture().sounds.size(), std::size_t{2});
  const QImage image = map->grab().toImage();
  const QRect strip = map->StripRect();
  // Just above the strip, under the ruler.
  const int y = strip.top() - 2;
  QVERIFY(y > map->RulerRect().bottom());
  const QColor background = map->palette().window().color();
  auto markAt = [&](uint64_t byte) { return image.pixelColor(map->XOf(byte), y) != background; };
  QVERIFY(markAt(file_.tone.offset + file_.tone.count / 2));
  QVERIFY(markAt(file_.speech.offset + file_.speech.count / 2));
  QVERIFY(!markAt(50000));
  QVERIFY(!markAt(file_.tone.offset + file_.tone.count + 40000));
  QVERIFY(!markAt(file_.bytes.size() - 20000));
}

namespace {

uint32_t LittleField(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

namespace {

// When the test types a rate into the rate box.
enum class Typed { kNever, kBefore, kAfter, kThenUsed };

}  // namespace

Q_DECLARE_METATYPE(Typed)

void SoundListTest::dumpAfterChoosingASoundWritesItsReading_data() {
  QTest::addColumn<Typed>("when");
  QTest::addColumn<bool>("typedWins");
  QTest::newRow("the row's first rate") << Typed::kNever << false;
  QTest::newRow("a rate typed before") << Typed::kBefore << true;
  QTest::newRow("a rate typed after") << Typed::kAfter << true;
  // The rate Use put in the box is that row's, not the user's own.
  QTest::newRow("typed, then another row's used") << Typed::kThenUsed << false;
}

// Choosing the big-endian tone states its reading as Listen would: the dump
// after it says 2 channels of 16 bits and holds the tone's samples turned
// little-endian, not the bytes under the defaults' header. Its rate is the
// row's first, as Use would give, unless the user typed one.
void SoundListTest::dumpAfterChoosingASoundWritesItsReading() {
  QFETCH(Typed, when);
  QFETCH(bool, typedWins);
  const QString typed = QStringLiteral("11111");
  Open();
  UseTwoSounds();
  dlg_->SetDlgItemText(IDC_CHANNELS, QStringLiteral("1"));
  dlg_->SetDlgItemText(IDC_BITS, QStringLiteral("8"));
  auto type = [this](const QString& rate) {
    Edit(IDC_RATE)->selectAll();
    QTest::keyClicks(Edit(IDC_RATE), rate);
  };
  if (when == Typed::kBefore || when == Typed::kThenUsed) type(typed);
  FindAndWait();
  QVERIFY2(List().count() >= 2, qPrintable(Status()));
  if (when == Typed::kThenUsed) {
    List().choose(1);
    QTest::mouseClick(Button(IDC_USE_RATE), Qt::LeftButton);
    QVERIFY(Edit(IDC_RATE)->text() != typed);
  }
  List().choose(0);
  const uint32_t firstRate = List()
                                 .cell(0, kRatesColumn)
                                 .section(QLatin1Char(' '), 0, 0)
                                 .remove(QLatin1Char(','))
                                 .toUInt();
  QVERIFY(firstRate > 0);
  if (when == Typed::kAfter) type(typed);
  // Found inside the tone, on its frames.
  const uint64_t offset = dlg_->GetDlgItemText(IDC_OFFSET).toULongLong();
  const uint64_t count = dlg_->GetDlgItemText(IDC_LENGTH).toULongLong();
  QVERIFY(offset >= file_.tone.offset && (offset - file_.tone.offset) % 4 == 0);
  QVERIFY(count > 0 && offset + count <= file_.tone.offset + file_.tone.count);

  const QString folder = QString::fromStdString(temp_->path().string());
  OnNextModal<QFileDialog>(
      [folder](QFileDialog* save) { TypeIntoFileDialog(save, folder, QStringLiteral("tone")); });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  QVERIFY(errors_->messages().empty());

  const std::vector<uint8_t> written = ReadFileBytes(temp_->File("tone.wav"));
  QCOMPARE(written.size(), std::size_t{44} + count);
  QCOMPARE(LittleField(written, 20, 2), 1u);  // PCM
  QCOMPARE(LittleField(written, 22, 2), 2u);  // channels
  QCOMPARE(LittleField(written, 24, 4), typedWins ? typed.toUInt() : firstRate);
  QCOMPARE(LittleField(written, 32, 2), 4u);   // block align
  QCOMPARE(LittleField(written, 34, 2), 16u);  // bits
  for (std::size_t i = 0; i < count; i += 2) {
    const std::size_t at = offset + i;
    QCOMPARE(written[44 + i], file_.bytes[at + 1]);
    QCOMPARE(written[44 + i + 1], file_.bytes[at]);
  }
}

void SoundListTest::theListAndTheMapShowAFocusMark_data() {
  QTest::addColumn<bool>("map");
  QTest::newRow("the table") << false;
  QTest::newRow("the map") << true;
}

// Tabbed into, each shows that it has the keys.
void SoundListTest::theListAndTheMapShowAFocusMark() {
  QFETCH(bool, map);
  Open();
  UseTwoSounds();
  QWidget* item = map ? static_cast<QWidget*>(dlg_->FileMap()) : dlg_->SoundTable();
  if (map) QTRY_VERIFY_WITH_TIMEOUT(dlg_->FileMap()->Picture().complete, 60000);
  Button(IDC_GUESS)->setFocus();
  QTRY_VERIFY(!item->hasFocus());
  const QImage without = item->grab().toImage();
  item->setFocus(Qt::TabFocusReason);
  QTRY_VERIFY(item->hasFocus());
  const QImage with = item->grab().toImage();
  QVERIFY(with != without);
}

namespace {

// Sounds of the given scores in [0, 1000), without rates.
SoundScanResult Found(const std::vector<double>& scores) {
  SoundScanResult result;
  result.count = 1000;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    SoundRegion sound;
    sound.offset = 100 * i;
    sound.count = 50;
    sound.reading.layout = {SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
    sound.reading.score = scores[i];
    result.sounds.push_back(sound);
  }
  result.rates.resize(scores.size());
  return result;
}

}  // namespace

// At the first size the line after a search is wider than its place: it is
// cut in the middle, so that its start and its last digits stay, with the
// whole text in its tip; the wider window shows it whole, the first size cuts
// it again. The dialog still reads it whole.
void SoundListTest::theStatusLineIsCutInTheMiddleAndReadsWhole() {
  Open();
  UseTwoSounds();
  FindAndWait();
  auto* status = static_cast<QLabel*>(dlg_->GetDlgItem(IDC_GUESS_STATUS));
  const QString whole = Status();
  QVERIFY2(whole.startsWith(QStringLiteral("2 sounds found in bytes 0 to ")), qPrintable(whole));
  const QFontMetrics metrics = status->fontMetrics();
  const int room = status->contentsRect().width();
  QVERIFY2(metrics.horizontalAdvance(whole) > room, qPrintable(whole));
  auto checkCut = [&] {
    const QString shown = status->text();
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(metrics.horizontalAdvance(shown) <= status->contentsRect().width());
    QVERIFY2(shown.startsWith(whole.left(8)), qPrintable(shown));
    QVERIFY2(shown.endsWith(whole.right(2)), qPrintable(shown));
    QCOMPARE(status->toolTip(), whole);
  };
  checkCut();
  const QSize first = dlg_->size();
  dlg_->resize(1500, 950);
  QTRY_COMPARE(dlg_->size(), QSize(1500, 950));
  QCOMPARE(status->text(), whole);
  QCOMPARE(status->toolTip(), QString());
  dlg_->resize(first);
  QTRY_COMPARE(dlg_->size(), first);
  checkCut();
  QCOMPARE(Status(), whole);
}

void SoundListTest::theStatusCountsTheLikelySounds_data() {
  QTest::addColumn<std::vector<double>>("scores");
  QTest::addColumn<bool>("likelyOnly");
  QTest::addColumn<QString>("status");
  QTest::newRow("none") << std::vector<double>{} << true << "No sound found in bytes 0 to 999.";
  QTest::newRow("one, likely") << std::vector<double>{0.9} << true
                               << "1 sound found in bytes 0 to 999.";
  QTest::newRow("all likely") << std::vector<double>{0.9, 0.5} << true
                              << "2 sounds found in bytes 0 to 999.";
  QTest::newRow("some not, shown") << std::vector<double>{0.9, 0.49, 0.8, 0.1} << false
                                   << "4 sounds found in bytes 0 to 999, 2 likely.";
  QTest::newRow("some not, hidden")
      << std::vector<double>{0.9, 0.49, 0.8, 0.1} << true
      << "4 sounds found in bytes 0 to 999, 2 likely (the others hidden: see \"Likely only\").";
  QTest::newRow("none likely, shown")
      << std::vector<double>{0.2} << false << "1 sound found in bytes 0 to 999, 0 likely.";
}

void SoundListTest::theStatusCountsTheLikelySounds() {
  QFETCH(std::vector<double>, scores);
  QFETCH(bool, likelyOnly);
  QFETCH(QString, status);
  QCOMPARE(DescribeSoundsFound(Found(scores), likelyOnly), status);
}

// A low score looks unlike a high one: its row is greyed, or hidden with
// "likely only", the others not; the count says how many are likely.
void SoundListTest::unlikelySoundsAreGreyedOrHidden() {
  FoundRowsModel rows;
  rows.SetRows(SoundRows(Found({0.9, 0.3, 0.5})));
  rows.SetRate(8000);
  FoundRowsFilter filter;
  filter.setSourceModel(&rows);
  QCOMPARE(filter.rowCount(), 3);
  auto foreground = [&](int row) {
    return filter.index(row, kReadingColumn).data(Qt::ForegroundRole);
  };
  const QBrush grey = QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
  QVERIFY(!foreground(0).isValid());
  QCOMPARE(foreground(1).value<QBrush>(), grey);
  QVERIFY(!foreground(2).isValid());
  QCOMPARE(filter.index(1, kStartColumn).data().toString(), QStringLiteral("100"));
  QCOMPARE(filter.index(1, kStartHexColumn).data().toString(), QStringLiteral("0x64"));
  QCOMPARE(filter.index(1, kSecondsColumn).data().toString(), QStringLiteral("0.01"));
  QCOMPARE(filter.index(1, kScoreColumn).data().toString(), QStringLiteral("0.30"));
  // Words a narrow column may cut come whole in the cell's tip; elsewhere
  // the table's own tip shows.
  QCOMPARE(filter.index(1, kReadingColumn).data(Qt::ToolTipRole).toString(),
           QStringLiteral("unsigned 8-bit, 1 channel"));
  QVERIFY(!filter.index(1, kStartColumn).data(Qt::ToolTipRole).isValid());
  QVERIFY(!filter.index(1, kScoreColumn).data(Qt::ToolTipRole).isValid());
  QCOMPARE(CountRows(rows.Rows(), QStringLiteral("sound"), QStringLiteral("sounds")),
           QStringLiteral("3 sounds, 2 likely"));

  // Likely only: the others, in their order.
  filter.SetLikelyOnly(true);
  QCOMPARE(filter.rowCount(), 2);
  QCOMPARE(filter.index(0, kStartColumn).data().toString(), QStringLiteral("0"));
  QCOMPARE(filter.index(1, kStartColumn).data().toString(), QStringLiteral("200"));
  filter.SetLikelyOnly(false);
  QCOMPARE(filter.rowCount(), 3);
}

// Both tables' headers, in their order.
void SoundListTest::theColumnsSayWhatTheyHold() {
  Open();
  for (QTableView* table : {dlg_->SoundTable(), dlg_->GuessTable()}) {
    QStringList titles;
    for (int column = 0; column < table->model()->columnCount(); ++column) {
      titles << table->model()->headerData(column, Qt::Horizontal).toString();
    }
    QCOMPARE(titles, (QStringList{"Start", "Start (hex)", "Bytes", "Seconds", "Score", "Reading",
                                  "Rates", "Name"}));
    QVERIFY(!table->horizontalHeader()->isHidden());
  }
}

void SoundListTest::theCountSaysHowManyAreLikely_data() {
  QTest::addColumn<std::vector<double>>("scores");
  QTest::addColumn<QString>("count");
  QTest::newRow("one") << std::vector<double>{0.9} << "1 sound";
  QTest::newRow("all likely") << std::vector<double>{0.9, 0.5} << "2 sounds";
  QTest::newRow("some not") << std::vector<double>{0.9, 0.49, 0.8, 0.1} << "4 sounds, 2 likely";
  QTest::newRow("none likely") << std::vector<double>{0.2} << "1 sound, 0 likely";
  QTest::newRow("grouped") << std::vector<double>(1320, 0.9) << "1,320 sounds";
}

void SoundListTest::theCountSaysHowManyAreLikely() {
  QFETCH(std::vector<double>, scores);
  QFETCH(QString, count);
  QCOMPARE(CountRows(SoundRows(Found(scores)), QStringLiteral("sound"), QStringLiteral("sounds")),
           count);
}

namespace {

// Sounds whose starts, lengths and scores sort differently as text and as
// numbers, none in the same order as another column.
SoundScanResult Unsorted() {
  SoundScanResult result;
  result.count = 200000;
  const struct {
    uint64_t offset;
    uint64_t count;
    double score;
  } rows[] = {{9, 100000, 0.95}, {80, 9000, 0.6}, {100000, 20000, 0.7}, {1000, 300, 0.55}};
  for (const auto& row : rows) {
    SoundRegion sound;
    sound.offset = row.offset;
    sound.count = row.count;
    sound.reading.layout = {SampleEncoding::kSigned, 16, ByteOrder::kLittle};
    sound.reading.score = row.score;
    result.sounds.push_back(sound);
  }
  result.rates.resize(result.sounds.size());
  return result;
}

}  // namespace

void SoundListTest::theTableSortsByAnyColumnAsNumbers_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<bool>("descending");
  QTest::addColumn<QStringList>("starts");
  QTest::newRow("start") << int{kStartColumn} << false
                         << QStringList{"9", "80", "1,000", "100,000"};
  QTest::newRow("start, hex, down")
      << int{kStartHexColumn} << true << QStringList{"100,000", "1,000", "80", "9"};
  QTest::newRow("length") << int{kLengthColumn} << false
                          << QStringList{"1,000", "80", "100,000", "9"};
  QTest::newRow("seconds, down") << int{kSecondsColumn} << true
                                 << QStringList{"9", "100,000", "80", "1,000"};
  QTest::newRow("score, down") << int{kScoreColumn} << true
                               << QStringList{"9", "100,000", "80", "1,000"};
}

// A click on a header sorts by it; a second turns the order round. The
// rows chosen are still the sounds they show.
void SoundListTest::theTableSortsByAnyColumnAsNumbers() {
  QFETCH(int, column);
  QFETCH(bool, descending);
  QFETCH(QStringList, starts);
  const std::vector<uint8_t> bytes(200000, 0x80);
  WriteFileBytes(temp_->File("sorted.bin"), bytes);
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("sorted.bin")));
  dlg_->SetDlgItemText(IDC_RATE, QStringLiteral("8000"));
  // Found as a search would hand them over.
  FoundRowsModel* rows = qobject_cast<FoundRowsModel*>(
      static_cast<QSortFilterProxyModel*>(dlg_->SoundTable()->model())->sourceModel());
  QVERIFY(rows != nullptr);
  rows->SetRows(SoundRows(Unsorted()));
  TableRows table(dlg_->SoundTable());
  QCOMPARE(table.count(), 4);
  // In the order found until a header is clicked.
  QCOMPARE(table.cell(0, kStartColumn), QStringLiteral("9"));
  QCOMPARE(table.cell(3, kStartColumn), QStringLiteral("1,000"));

  QHeaderView* header = dlg_->SoundTable()->horizontalHeader();
  const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                  header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  if (descending != (header->sortIndicatorOrder() == Qt::DescendingOrder)) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  QCOMPARE(header->sortIndicatorSection(), column);
  QStringList shown;
  for (int row = 0; row < table.count(); ++row) shown << table.cell(row, kStartColumn);
  QCOMPARE(shown, starts);
}

// The sounds, and a search still running, belong to the file they were
// found in.
void SoundListTest::aNewFileNameClearsWhatWasFound() {
  Open();
  UseTwoSounds();
  FindAndWait();
  QCOMPARE(List().count(), 2);
  List().choose(1);
  QVERIFY(!Button(IDC_USE_RATE)->isHidden());
  Edit(IDC_FILENAME)->setText(QStringLiteral("other.bin"));
  QCOMPARE(List().count(), 0);
  QCOMPARE(Status(), QString());
  QVERIFY(Button(IDC_USE_RATE)->isHidden());

  UseTwoSounds();
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QVERIFY(dlg_->SoundScanner()->Running());
  Edit(IDC_FILENAME)->setText(QStringLiteral("other.bin"));
  QVERIFY(!dlg_->SoundScanner()->Running());
  QCOMPARE(Button(IDC_FIND_SOUNDS)->text(), QStringLiteral("&Find sounds"));
  // Its posts come before its end: once it is gone, none is left unhandled.
  QTRY_COMPARE_WITH_TIMEOUT(dlg_->SoundScanner()->Job()->Workers(), std::size_t{0}, 60000);
  QCOMPARE(List().count(), 0);
  QCOMPARE(Status(), QString());
}

// Ctrl+Right on the map goes to the next sound, and when the list holds it,
// chooses its row: the range, the reading and the list agree.
void SoundListTest::theMapsNextSoundKeyChoosesTheListedSoundWhole() {
  Open();
  UseTwoSounds();
  FindAndWait();
  QCOMPARE(List().count(), 2);
  QTRY_VERIFY_WITH_TIMEOUT(dlg_->FileMap()->Picture().scanned, 60000);
  QVERIFY(!dlg_->FileMap()->Picture().sounds.empty());
  dlg_->FileMap()->setFocus();
  QTest::keyClick(dlg_->FileMap(), Qt::Key_Right, Qt::ControlModifier);
  QCOMPARE(List().current(), 0);
  const QString offset = Edit(IDC_OFFSET)->text();
  const QString count = Edit(IDC_LENGTH)->text();
  QVERIFY(count != QStringLiteral("0"));
  QCOMPARE(Edit(IDC_CHANNELS)->text(), QStringLiteral("2"));
  // The list's own choice of the row gives the same.
  List().choose(1);
  List().choose(0);
  QCOMPARE(Edit(IDC_OFFSET)->text(), offset);
  QCOMPARE(Edit(IDC_LENGTH)->text(), count);

  QTest::keyClick(dlg_->FileMap(), Qt::Key_Right, Qt::ControlModifier);
  QCOMPARE(List().current(), 1);
  QCOMPARE(Edit(IDC_CHANNELS)->text(), QStringLiteral("1"));
  QCOMPARE(Edit(IDC_BITS)->text(), QStringLiteral("8"));

  // A sound of the map's that starts where a listed one ends is not that one.
  List().choose(0);
  const uint64_t end =
      Edit(IDC_OFFSET)->text().toULongLong() + Edit(IDC_LENGTH)->text().toULongLong();
  SoundRegion after;
  after.offset = end;
  after.count = 4000;
  after.reading.layout = {SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
  dlg_->OnMapSoundPicked(after);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(end));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QStringLiteral("4000"));
  QCOMPARE(List().current(), 0);
}

// The keys move through the rows as the table shows them, each sound
// chosen whole: offset, count and reading.
void SoundListTest::upAndDownInTheTableChooseTheNextSoundWhole() {
  Open();
  UseTwoSounds();
  FindAndWait();
  QCOMPARE(List().count(), 2);
  List().table()->setFocus();
  List().choose(0);
  QCOMPARE(Edit(IDC_CHANNELS)->text(), QStringLiteral("2"));
  auto chosenIs = [this](int row) {
    QCOMPARE(List().current(), row);
    QCOMPARE(GroupedNumber(Edit(IDC_OFFSET)->text().toULongLong()), List().cell(row, kStartColumn));
    QCOMPARE(GroupedNumber(Edit(IDC_LENGTH)->text().toULongLong()),
             List().cell(row, kLengthColumn));
  };
  QTest::keyClick(List().table(), Qt::Key_Down);
  chosenIs(1);
  QCOMPARE(Edit(IDC_CHANNELS)->text(), QStringLiteral("1"));
  QCOMPARE(Edit(IDC_BITS)->text(), QStringLiteral("8"));
  QTest::keyClick(List().table(), Qt::Key_Up);
  chosenIs(0);
  QCOMPARE(Edit(IDC_BITS)->text(), QStringLiteral("16"));

  // Sorted by length, longest first: Down follows the table's order.
  QHeaderView* header = List().table()->horizontalHeader();
  List().table()->sortByColumn(kLengthColumn, Qt::DescendingOrder);
  QVERIFY(header->isSortIndicatorShown());
  QTest::keyClick(List().table(), Qt::Key_Home, Qt::ControlModifier);
  chosenIs(0);
  QTest::keyClick(List().table(), Qt::Key_Down);
  chosenIs(1);
}

// The box beside the count and the dialog's own setting agree, either way
// round; the rows hidden are those below a likely score.
void SoundListTest::theLikelyOnlyBoxFiltersAndKeepsInStep() {
  Open();
  QCheckBox* box = dlg_->LikelyOnlyBox();
  QVERIFY(box->isChecked());
  QVERIFY(dlg_->LikelyOnly());
  auto* rows = qobject_cast<FoundRowsModel*>(
      static_cast<QSortFilterProxyModel*>(dlg_->SoundTable()->model())->sourceModel());
  QVERIFY(rows != nullptr);
  rows->SetRows(SoundRows(Found({0.9, 0.3, 0.5})));
  TableRows table(dlg_->SoundTable());
  QCOMPARE(table.count(), 2);

  box->click();
  QVERIFY(!dlg_->LikelyOnly());
  QCOMPARE(table.count(), 3);
  QCOMPARE(table.cell(1, kScoreColumn), QStringLiteral("0.30"));

  dlg_->SetLikelyOnly(true);
  QVERIFY(box->isChecked());
  QCOMPARE(table.count(), 2);
  // Its access key works from wherever the focus is.
  Edit(IDC_FILENAME)->setFocus();
  QTest::keyClick(Edit(IDC_FILENAME), Qt::Key_K, Qt::AltModifier);
  QTRY_VERIFY(!dlg_->LikelyOnly());
  QCOMPARE(table.count(), 3);
}

void SoundListTest::aSoundsRowSaysItsSecondsAtTheRateGiven_data() {
  QTest::addColumn<int>("bits");
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("rate");
  QTest::addColumn<QString>("row");
  QTest::newRow("16-bit mono at 44,100")
      << 16 << 1 << 44100
      << "300,000  0x493E0  193,304  2.19  0.93  signed 16-bit little-endian, 1 channel";
  QTest::newRow("16-bit stereo at 16,000")
      << 16 << 2 << 16000
      << "300,000  0x493E0  193,304  3.02  0.93  signed 16-bit little-endian, 2 channels";
  QTest::newRow("8-bit mono at 8,000")
      << 8 << 1 << 8000 << "300,000  0x493E0  193,304  24.16  0.93  signed 8-bit, 1 channel";
  QTest::newRow("no rate: no seconds")
      << 16 << 1 << 0 << "300,000  0x493E0  193,304  0.93  signed 16-bit little-endian, 1 channel";
  QTest::newRow("a negative rate: no seconds")
      << 16 << 1 << -44100
      << "300,000  0x493E0  193,304  0.93  signed 16-bit little-endian, 1 channel";
}

// Fixed figures: 193,304 bytes of 2-byte mono samples at 44,100 a second
// last 2.19 s.
void SoundListTest::aSoundsRowSaysItsSecondsAtTheRateGiven() {
  QFETCH(int, bits);
  QFETCH(int, channels);
  QFETCH(int, rate);
  QFETCH(QString, row);
  SoundScanResult found;
  SoundRegion& sound = found.sounds.emplace_back();
  sound.offset = 300000;
  sound.count = 193304;
  sound.reading.layout = {SampleEncoding::kSigned, bits, ByteOrder::kLittle};
  sound.reading.channels = channels;
  sound.reading.score = 0.93;
  FoundRowsModel rows;
  rows.SetRows(SoundRows(found));
  rows.SetRate(rate);
  QTableView table;
  table.setModel(&rows);
  QCOMPARE(TableRows(&table).text(0), row);
}

QTEST_MAIN(SoundListTest)
#include "sound_list_test.moc"
