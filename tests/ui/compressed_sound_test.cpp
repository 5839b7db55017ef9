// A compressed stream among the sounds the dialog finds: its row, Listen
// playing it decoded, Dump writing it as stored.

#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <cstdint>
#include <vector>

#include "app/start_up.h"
#include "common/playback_format.h"
#include "sound/streaming.h"
#include "source/compressed_decoder.h"
#include "source/raw_source.h"
#include "support/encoded_sound.h"
#include "support/temp_dir.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui/sound_scan_runner.h"
#include "ui_test_support.h"

class CompressedSoundTest : public DialogTestBase {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();

  void theStreamsRowSaysWhatItIsAndListenPlaysItDecoded();
  void dumpWritesTheStreamAsStored();

 private:
  QListWidget* List() { return static_cast<QListWidget*>(dlg_->GetDlgItem(IDC_GUESS_LIST)); }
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
  QCOMPARE(List()->count(), 1);
  List()->setCurrentRow(0);
  QCOMPARE(Edit(IDC_OFFSET)->text(), QString::number(at_));
  QCOMPARE(Edit(IDC_LENGTH)->text(), QString::number(stream_.size()));
}

void CompressedSoundTest::theStreamsRowSaysWhatItIsAndListenPlaysItDecoded() {
  FindAndChooseTheStream();
  const QString row = List()->item(0)->text();
  QVERIFY2(row.contains(QStringLiteral("  1.00 s  vorbis, 2 channels, 44,100 Hz")),
           qPrintable(row));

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

QTEST_MAIN(CompressedSoundTest)
#include "compressed_sound_test.moc"
