// A compressed stream among the sounds the dialog finds: its row, Listen
// playing it decoded, Dump writing it as stored.

#include <fcntl.h>
#include <unistd.h>

#include <QFileDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/compressed_scan.h"
#include "app/start_up.h"
#include "common/playback_format.h"
#include "platform/dsound/manual_output.h"
#include "sound/streaming.h"
#include "source/compressed_decoder.h"
#include "source/raw_source.h"
#include "support/encoded_sound.h"
#include "support/temp_dir.h"
#include "ui/analysis_runner.h"
#include "ui/file_map_widget.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui/sound_extract.h"
#include "ui_test_support.h"

class CompressedSoundTest : public DialogTestBase {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void theStreamsRowSaysWhatItIsAndListenPlaysItDecoded();
  void dumpWritesTheStreamAsStored();
  void thePlayHeadCountsSecondsOfSoundAndListenFromHereGoesOnThere();
  void extractWritesTheStreamAsStoredUnderItsOwnExtension();

 private:
  TableRows List() { return TableRows(dlg_->ShownTable()); }
  void FindAndChooseTheStream();

  std::vector<uint8_t> stream_;
  uint64_t at_ = 0;
  SettingsSandbox settings_;
};

void CompressedSoundTest::init() {
  StartTest();
  stream_ = EncodeTestSound(Codec::kVorbis, 2, 44100, 1.0, temp_->File("original.ogg"));
  QVERIFY(!stream_.empty());
  std::vector<uint8_t> bytes = PatternBytes(40000, 2);
  at_ = bytes.size();
  bytes.insert(bytes.end(), stream_.begin(), stream_.end());
  const std::vector<uint8_t> after = PatternBytes(30000, 3);
  bytes.insert(bytes.end(), after.begin(), after.end());
  WriteFileBytes(temp_->File("game.pak"), bytes);
}

void CompressedSoundTest::cleanup() {
  EndTest();
}

void CompressedSoundTest::FindAndChooseTheStream() {
  Open();
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(temp_->File("game.pak")));
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->SoundScanner()->Running(), 60000);
  QCOMPARE(List().count(), 1);
  List().choose(0);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(at_));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QString::number(stream_.size()));
}

void CompressedSoundTest::theStreamsRowSaysWhatItIsAndListenPlaysItDecoded() {
  FindAndChooseTheStream();
  QCOMPARE(List().cell(0, kSecondsColumn), QStringLiteral("1.00"));
  QCOMPARE(List().cell(0, kReadingColumn), QStringLiteral("vorbis, 2 channels, 44,100 Hz"));

  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QVERIFY(S_IsStreaming(0));
  QVERIFY(g_sourceSelection.decoded != nullptr);
  QCOMPARE(g_playbackFormat.channels, 2);
  QCOMPARE(g_playbackFormat.samplesPerSecond, 44100);
  QCOMPARE(g_playbackFormat.bitsPerSample, 16);
  // The range is the decoded sound: what libsndfile makes of the original.
  const DecodedSound decoded = DecodeWithLibsndfile(temp_->File("original.ogg"));
  QCOMPARE(static_cast<std::size_t>(g_sourceSelection.byteCount), decoded.samples.size() * 2);

  // Another range is no longer the stream: it plays as the boxes say.
  QTest::mouseClick(Button(IDC_STOP), Qt::LeftButton);
  dlg_->SetDlgItemText(IDC_OFFSET, QString::number(at_ + 1));
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QVERIFY(S_IsStreaming(0));
  QVERIFY(g_sourceSelection.decoded == nullptr);
  QCOMPARE(g_sourceSelection.startOffset, static_cast<int64_t>(at_ + 1));
  QVERIFY(errors_->messages().empty());
}

void CompressedSoundTest::dumpWritesTheStreamAsStored() {
  FindAndChooseTheStream();
  const QString folder = QString::fromStdString(temp_->path().string());
  OnNextModal<QFileDialog>([folder](QFileDialog* save) {
    auto closeAnyway = qScopeGuard([save] {
      if (save->isVisible()) save->reject();
    });
    QCOMPARE(save->defaultSuffix(), QStringLiteral("ogg"));
    TypeIntoFileDialog(save, folder, QStringLiteral("music"));
  });
  QTest::mouseClick(Button(IDC_DUMP), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/music.ogg")), 10000);
  QTRY_COMPARE(ReadFileBytes(temp_->File("music.ogg")), stream_);
  QVERIFY(errors_->messages().empty());
}

// The map's line stands at the heard sound's share of the stream's bytes,
// its readout in seconds of sound; Listen from here plays the sound on from
// about where it was heard, decoded again from the stream's start.
void CompressedSoundTest::thePlayHeadCountsSecondsOfSoundAndListenFromHereGoesOnThere() {
  FindAndChooseTheStream();
  std::vector<uint8_t> pcm;
  for (const int16_t v : DecodeWithLibsndfile(temp_->File("original.ogg")).samples) {
    pcm.push_back(static_cast<uint8_t>(v));
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  QCOMPARE(pcm.size(), 176400u);  // a second of 2 x 16 bits at 44,100
  QTest::mouseClick(Button(IDC_LISTEN), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, 20000);
  dsound_manual::ClearPlayed();
  dsound_manual::Advance(44100);  // a quarter of a second
  QVERIFY(dsound_manual::Played() == std::vector<uint8_t>(pcm.begin(), pcm.begin() + 44100));

  const std::optional<PlayHeadSample> head = dlg_->FileMap()->CurrentPlayHead();
  QVERIFY(head.has_value());
  QCOMPARE(head->start, at_);
  QCOMPARE(head->count, static_cast<uint64_t>(stream_.size()));
  QCOMPARE(head->byte, at_ + stream_.size() / 4);
  QVERIFY2(dlg_->FileMap()->Readout().endsWith(QStringLiteral("0:00.25 of 0:01.00")),
           qPrintable(dlg_->FileMap()->Readout()));

  QTest::keyClick(Edit(IDC_BITS), Qt::Key_L, Qt::ControlModifier);
  // The range still selects the whole stream, which plays decoded again.
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(at_));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QString::number(stream_.size()));
  QVERIFY(g_sourceSelection.decoded != nullptr);
  QTRY_COMPARE_WITH_TIMEOUT(g_streamState.playState, 2, 20000);
  dsound_manual::ClearPlayed();
  dsound_manual::Advance(800);
  const std::vector<uint8_t> played = dsound_manual::Played();
  const auto found = std::search(pcm.begin(), pcm.end(), played.begin(), played.end());
  QVERIFY(found != pcm.end());
  // Within what a byte of the stream stands for, whole frames.
  const auto from = static_cast<std::size_t>(found - pcm.begin());
  QCOMPARE(from % 4, 0u);
  const double perByte = static_cast<double>(pcm.size()) / static_cast<double>(stream_.size());
  QVERIFY2(std::abs(static_cast<double>(from) - 44100.0) <= perByte + 4,
           qPrintable(QString::number(from)));
  QVERIFY(errors_->messages().empty());
}

// Beside the WAV files of samples, a stream goes out as its own file.
void CompressedSoundTest::extractWritesTheStreamAsStoredUnderItsOwnExtension() {
  const std::string path = temp_->File("game.pak");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  QVERIFY(fd >= 0);
  const std::vector<CompressedStream> streams = FindCompressedStreams(
      PositionedReader(fd), 0, at_ + stream_.size() + 30000, std::stop_token{});
  ::close(fd);
  QCOMPARE(streams.size(), 1u);
  std::atomic<int> written{0};
  QVERIFY(ExtractSounds(QByteArray::fromStdString(path),
                        QByteArray::fromStdString(temp_->path().string()),
                        {StreamRegion(streams[0])}, {}, {}, written));
  QCOMPARE(written.load(), 1);
  const QString name = ExtractFileName(QStringLiteral("game.pak"), at_, 1, QStringLiteral(".ogg"));
  QVERIFY(name.endsWith(QStringLiteral(".ogg")));
  QCOMPARE(ReadFileBytes(temp_->File(name.toStdString())), stream_);
  QVERIFY(errors_->messages().empty());
}

QTEST_MAIN(CompressedSoundTest)
#include "compressed_sound_test.moc"
