// Extract all: every sound listed goes into a WAV file of its own in the
// folder picked, named as the command line names them, through the dump
// writer; no file is replaced, and Cancel leaves no half file.

#include "support/temp_dir.h"
#include "ui/sound_extract.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/start_up.h"
#include "gated_dialog_test.h"
#include "support/encoded_sound.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"
#include "ui/analysis_runner.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"

namespace {

uint32_t LittleField(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Random bytes, a stereo tone as signed 16-bit big-endian frames, random
// bytes, speech as unsigned 8-bit mono, random bytes.
std::vector<uint8_t> TwoSounds() {
  std::vector<uint8_t> bytes = PatternBytes(100000, 3);
  auto add = [&bytes](const std::vector<uint8_t>& part) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  };
  add(BigEndianStereoTone(0, 16000, 16000.0));
  add(PatternBytes(80000, 4));
  const std::vector<float> voice = VoicedSpeech(16000, 120, 6.0, 5);
  add(EncodeSamples(std::vector<double>(voice.begin(), voice.end()),
                    {SampleEncoding::kUnsigned, 8, ByteOrder::kLittle}));
  add(PatternBytes(60000, 6));
  return bytes;
}

}  // namespace

class SoundExtractTest : public GatedDialogTest {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void namesSayTheFileAndTheStartIn12HexDigits_data();
  void namesSayTheFileAndTheStartIn12HexDigits();
  void extractAllWritesEverySoundWholeAndReplacesNothing();
  void cancelLeavesNoHalfFile();
  void eachSoundIsWrittenAtItsFirstRateUnlessOneIsTyped_data();
  void eachSoundIsWrittenAtItsFirstRateUnlessOneIsTyped();
  void aCompressedStreamIsWrittenAsStored();
  void theSelectedRowsOrElseEveryListedOneAreWritten_data();
  void theSelectedRowsOrElseEveryListedOneAreWritten();

 private:
  TableRows List() { return TableRows(dlg_->ShownTable()); }
  // Names the file of the two sounds, copies times over, and finds them.
  void FindTheSounds(int copies = 1);
  // Extract all, into out.
  void ExtractInto(const QString& out);

  std::vector<uint8_t> bytes_;
  std::string source_;
  SettingsSandbox settings_;
};

void SoundExtractTest::init() {
  StartTest();
}

void SoundExtractTest::cleanup() {
  QCOMPARE(EndGatedTest(), 0);
}

void SoundExtractTest::FindTheSounds(int copies) {
  bytes_.clear();
  for (int i = 0; i < copies; ++i) {
    const std::vector<uint8_t> two = TwoSounds();
    bytes_.insert(bytes_.end(), two.begin(), two.end());
  }
  source_ = temp_->File("two.bin");
  WriteFileBytes(source_, bytes_);
  Open();
  QVERIFY(Button(IDC_EXTRACT_ALL)->isHidden());
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(source_));
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->SoundScanner()->Running(), 60000);
  QCOMPARE(List().count(), 2 * copies);
  QVERIFY(!Button(IDC_EXTRACT_ALL)->isHidden());
  QCOMPARE(Button(IDC_EXTRACT_ALL)->text(), QStringLiteral("Extrac&t all"));
}

void SoundExtractTest::ExtractInto(const QString& out) {
  // The folder opened, then chosen, as a user would.
  OnNextModal<QFileDialog>([out](QFileDialog* pick) {
    pick->setDirectory(out);
    auto* buttons = pick->findChild<QDialogButtonBox*>();
    QVERIFY(buttons != nullptr);
    buttons->button(QDialogButtonBox::Open)->click();
  });
  QTest::mouseClick(Button(IDC_EXTRACT_ALL), Qt::LeftButton);
}

void SoundExtractTest::namesSayTheFileAndTheStartIn12HexDigits_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<qulonglong>("offset");
  QTest::addColumn<int>("attempt");
  QTest::addColumn<QString>("name");
  QTest::newRow("first") << "/data/game.dat" << 300000ull << 1 << "game.dat@0x0000000493E0.wav";
  QTest::newRow("at 0") << "game.dat" << 0ull << 1 << "game.dat@0x000000000000.wav";
  QTest::newRow("past 4 GiB") << "big.img" << 0x2A0000000ull << 1 << "big.img@0x0002A0000000.wav";
  QTest::newRow("taken once") << "game.dat" << 300000ull << 2 << "game.dat@0x0000000493E0-2.wav";
  QTest::newRow("no name") << "/" << 16ull << 1 << "sound@0x000000000010.wav";
}

void SoundExtractTest::namesSayTheFileAndTheStartIn12HexDigits() {
  QFETCH(QString, source);
  QFETCH(qulonglong, offset);
  QFETCH(int, attempt);
  QFETCH(QString, name);
  QCOMPARE(ExtractFileName(source, offset, attempt), name);
}

// The tone comes out little-endian, as WAV holds it, the speech byte for
// byte; a file that already has the tone's name is left as it was.
void SoundExtractTest::extractAllWritesEverySoundWholeAndReplacesNothing() {
  FindTheSounds();
  const std::filesystem::path out = temp_->path() / "out";
  std::filesystem::create_directory(out);
  struct Row {
    uint64_t offset;
    uint64_t count;
  };
  std::vector<Row> rows;
  for (int row = 0; row < 2; ++row) {
    List().choose(row);
    rows.push_back({dlg_->GetDlgItemText(IDC_OFFSET).toULongLong(),
                    dlg_->GetDlgItemText(IDC_LENGTH).toULongLong()});
  }
  const QString toneName = ExtractFileName(QStringLiteral("two.bin"), rows[0].offset);
  const QString speechName = ExtractFileName(QStringLiteral("two.bin"), rows[1].offset);
  const std::vector<uint8_t> old = PatternBytes(100, 8);
  WriteFileBytes((out / toneName.toStdString()).string(), old);

  ExtractInto(QString::fromStdString(out.string()));
  QVERIFY(errors_->messages().empty());
  const QString toneTaken = ExtractFileName(QStringLiteral("two.bin"), rows[0].offset, 2);
  QCOMPARE(NamesIn(out), (std::set<std::string>{toneName.toStdString(), toneTaken.toStdString(),
                                                speechName.toStdString()}));
  QCOMPARE(ReadFileBytes((out / toneName.toStdString()).string()), old);

  const std::vector<uint8_t> tone = ReadFileBytes((out / toneTaken.toStdString()).string());
  QCOMPARE(tone.size(), std::size_t{44} + rows[0].count);
  QCOMPARE(LittleField(tone, 22, 2), 2u);
  QCOMPARE(LittleField(tone, 34, 2), 16u);
  for (std::size_t i = 0; i < rows[0].count; i += 2) {
    QCOMPARE(tone[44 + i], bytes_[rows[0].offset + i + 1]);
    QCOMPARE(tone[44 + i + 1], bytes_[rows[0].offset + i]);
  }
  const std::vector<uint8_t> speech = ReadFileBytes((out / speechName.toStdString()).string());
  QCOMPARE(speech.size(), std::size_t{44} + rows[1].count);
  QCOMPARE(LittleField(speech, 22, 2), 1u);
  QCOMPARE(LittleField(speech, 34, 2), 8u);
  QVERIFY(std::equal(speech.begin() + 44, speech.end(),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(rows[1].offset)));
  QCOMPARE(dlg_->GetDlgItemText(IDC_GUESS_STATUS),
           QStringLiteral("Wrote 2 sounds into %1.").arg(QString::fromStdString(out.string())));
}

void SoundExtractTest::eachSoundIsWrittenAtItsFirstRateUnlessOneIsTyped_data() {
  QTest::addColumn<QString>("typed");
  QTest::newRow("none typed") << QString();
  QTest::newRow("typed") << QStringLiteral("12345");
}

// As Use would give it, sound by sound; a rate the user typed is the
// user's, for every sound.
void SoundExtractTest::eachSoundIsWrittenAtItsFirstRateUnlessOneIsTyped() {
  QFETCH(QString, typed);
  FindTheSounds();
  if (!typed.isEmpty()) {
    Edit(IDC_RATE)->selectAll();
    QTest::keyClicks(Edit(IDC_RATE), typed);
  }
  const std::filesystem::path out = temp_->path() / "out";
  std::filesystem::create_directory(out);
  std::vector<std::pair<QString, uint32_t>> wanted;
  for (int row = 0; row < 2; ++row) {
    List().choose(row);
    const QString first = List().cell(row, kRatesColumn).section(QLatin1Char(' '), 0, 0);
    const uint32_t rate = QString(first).remove(QLatin1Char(',')).toUInt();
    QVERIFY2(rate > 0, qPrintable(List().text(row)));
    wanted.emplace_back(
        ExtractFileName(QStringLiteral("two.bin"), dlg_->GetDlgItemText(IDC_OFFSET).toULongLong()),
        typed.isEmpty() ? rate : typed.toUInt());
  }
  ExtractInto(QString::fromStdString(out.string()));
  QVERIFY(errors_->messages().empty());
  for (const auto& [name, rate] : wanted) {
    const std::vector<uint8_t> written = ReadFileBytes((out / name.toStdString()).string());
    QVERIFY(written.size() > 44);
    QCOMPARE(LittleField(written, 24, 4), rate);
  }
}

void SoundExtractTest::theSelectedRowsOrElseEveryListedOneAreWritten_data() {
  QTest::addColumn<QList<int>>("clicked");  // the first a click, the others Ctrl+clicks
  QTest::addColumn<QList<int>>("written");
  QTest::newRow("one row chosen: every one listed") << QList<int>{1} << QList<int>{0, 1, 2, 3};
  QTest::newRow("two selected") << QList<int>{3, 0} << QList<int>{0, 3};
  QTest::newRow("three selected") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
}

void SoundExtractTest::theSelectedRowsOrElseEveryListedOneAreWritten() {
  QFETCH(QList<int>, clicked);
  QFETCH(QList<int>, written);
  FindTheSounds(2);
  QTableView* table = dlg_->SoundTable();
  std::vector<QString> names;
  for (int row = 0; row < List().count(); ++row) {
    names.push_back(ExtractFileName(QStringLiteral("two.bin"),
                                    List().data(row, kStartColumn, kFoundSortRole).toULongLong()));
  }
  for (qsizetype i = 0; i < clicked.size(); ++i) {
    const QPoint at = table->visualRect(table->model()->index(clicked[i], 0)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton,
                      i == 0 ? Qt::KeyboardModifiers{} : Qt::ControlModifier, at);
  }
  QCOMPARE(table->selectionModel()->selectedRows().size(), clicked.size());
  const std::filesystem::path out = temp_->path() / "out";
  std::filesystem::create_directory(out);
  ExtractInto(QString::fromStdString(out.string()));
  QVERIFY(errors_->messages().empty());
  std::set<std::string> wanted;
  for (const int row : written) wanted.insert(names[static_cast<std::size_t>(row)].toStdString());
  QCOMPARE(NamesIn(out), wanted);
}

// The second sound's reads wait until Cancel has been pressed: the first
// file stays, whole, and nothing of the second.
void SoundExtractTest::cancelLeavesNoHalfFile() {
  FindTheSounds();
  List().choose(0);
  const uint64_t toneOffset = dlg_->GetDlgItemText(IDC_OFFSET).toULongLong();
  const uint64_t toneCount = dlg_->GetDlgItemText(IDC_LENGTH).toULongLong();
  List().choose(1);
  const uint64_t speechOffset = dlg_->GetDlgItemText(IDC_OFFSET).toULongLong();
  const std::filesystem::path out = temp_->path() / "out";
  std::filesystem::create_directory(out);
  InstallGate(source_, static_cast<off_t>(speechOffset) + 1);

  bool cancelled = false;
  OnNextWindow<QDialog>(
      [this]() -> QWidget* {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->findChild<QProgressBar*>() == nullptr) return nullptr;
        return gate_->Inside() > 0 ? modal : nullptr;
      },
      [&](QDialog* box) {
        cancelled = true;
        QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton);
        gate_->OpenGate();
      });
  ExtractInto(QString::fromStdString(out.string()));
  QVERIFY(cancelled);
  const QString toneName = ExtractFileName(QStringLiteral("two.bin"), toneOffset);
  QCOMPARE(NamesIn(out), std::set<std::string>{toneName.toStdString()});
  QCOMPARE(ReadFileBytes((out / toneName.toStdString()).string()).size(),
           std::size_t{44} + toneCount);
  QVERIFY(errors_->messages().empty());
  QCOMPARE(dlg_->GetDlgItemText(IDC_GUESS_STATUS),
           QStringLiteral("Extracting was cancelled: 1 of 2 written into %1.")
               .arg(QString::fromStdString(out.string())));
  QTRY_COMPARE(dlg_->DumpJob()->Workers(), std::size_t{0});
}

// An Ogg stream among other bytes goes out as the .ogg it is, byte for byte.
void SoundExtractTest::aCompressedStreamIsWrittenAsStored() {
  const std::vector<uint8_t> stream =
      EncodeTestSound(Codec::kVorbis, 2, 44100, 1.0, temp_->File("original.ogg"));
  QVERIFY(!stream.empty());
  bytes_ = PatternBytes(40000, 2);
  const uint64_t at = bytes_.size();
  bytes_.insert(bytes_.end(), stream.begin(), stream.end());
  const std::vector<uint8_t> after = PatternBytes(30000, 3);
  bytes_.insert(bytes_.end(), after.begin(), after.end());
  source_ = temp_->File("game.pak");
  WriteFileBytes(source_, bytes_);
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(source_));
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->SoundScanner()->Running(), 60000);
  QCOMPARE(List().count(), 1);

  const std::filesystem::path out = temp_->path() / "out";
  std::filesystem::create_directory(out);
  ExtractInto(QString::fromStdString(out.string()));
  QVERIFY(errors_->messages().empty());
  const QString name = ExtractFileName(QStringLiteral("game.pak"), at, 1, QStringLiteral(".ogg"));
  QCOMPARE(name, QStringLiteral("game.pak@0x000000009C40.ogg"));
  QCOMPARE(NamesIn(out), std::set<std::string>{name.toStdString()});
  QCOMPARE(ReadFileBytes((out / name.toStdString()).string()), stream);
}

QTEST_MAIN(SoundExtractTest)
#include "sound_extract_test.moc"
