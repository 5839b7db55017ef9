// The user's path through the whole chain: typed boxes, "&Listen", the
// stream timer, the engine, the buffer layer and SDL's disk driver, which
// records what the device played.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/played_bytes.h"
#include "support/temp_dir.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

const char* FirstError(const ErrorRecorder& errors) {
  return errors.messages().empty() ? "" : errors.messages().front().c_str();
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    ResetProcessRecords();
    // Before the dialog brings the sound system up.
    setenv("MIRVO_AUDIO_BACKEND", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", temp_.File("device.raw").c_str(), 1);
  }

  void cleanupTestCase() { ResetProcessRecords(); }

  void listenPlaysExactlyTheSelectedBytes() {
    const std::vector<uint8_t> file = PatternBytes(120000, 3);
    WriteFileBytes(temp_.File("input.bin"), file);
    constexpr int kOffset = 1001;
    constexpr int kCount = 70000;  // 16-bit stereo: 17,500 frames, about 0.4 s
    const std::vector<uint8_t> selected(file.begin() + kOffset, file.begin() + kOffset + kCount);
    QVERIFY(selected.front() != 0 && selected.back() != 0);

    ErrorRecorder errors;
    CRawAudioDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    WaitUntilActive(&dlg);
    QVERIFY2(errors.messages().empty(), FirstError(errors));

    auto type = [&dlg](int id, const QString& text) {
      auto* edit = static_cast<QLineEdit*>(dlg.GetDlgItem(id));
      edit->setFocus();
      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(edit, text);
    };
    type(IDC_FILENAME, QString::fromStdString(temp_.File("input.bin")));
    type(IDC_OFFSET, QString::number(kOffset));
    type(IDC_LENGTH, QString::number(kCount));
    type(IDC_CHANNELS, QStringLiteral("2"));
    type(IDC_BITS, QStringLiteral("16"));
    type(IDC_RATE, QStringLiteral("44100"));
    QTest::mouseClick(static_cast<QPushButton*>(dlg.GetDlgItem(IDC_LISTEN)), Qt::LeftButton);
    QVERIFY(g_streamState.playState != 0);

    // The stream ends by itself once the device has taken the last byte.
    QTRY_VERIFY_WITH_TIMEOUT(g_streamState.playState == 0, 60000);
    QVERIFY2(errors.messages().empty(), FirstError(errors));
    QTest::mouseClick(static_cast<QPushButton*>(dlg.GetDlgItem(IDOK)), Qt::LeftButton);
    dlg.OnDestroy();
    ResetSoundSystem();  // closes the device, so the recording is complete

    const ::testing::AssertionResult heard =
        SilenceThenSelectionThenSilence(ReadFileBytes(temp_.File("device.raw")), selected);
    QVERIFY2(heard, heard.message());
  }

  // Beyond 2,147,483,647 bytes the boxes take the command line's numbers and
  // the dialog reaches every byte: the last 70,000 bytes of a 3 GB file.
  void listenReachesTheEndOfA3GBFile() {
    constexpr uint64_t kLength = 3000000000;
    constexpr uint64_t kCount = 70000;
    const std::vector<uint8_t> tail = PatternBytes(kCount, 5);
    const std::string path = temp_.File("large.bin");
    {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      QVERIFY(file != nullptr);
      // Sparse up to the tail: it costs no disk.
      QCOMPARE(::fseeko(file, static_cast<off_t>(kLength - kCount), SEEK_SET), 0);
      QCOMPARE(std::fwrite(tail.data(), 1, tail.size(), file), tail.size());
      std::fclose(file);
    }

    ErrorRecorder errors;
    CRawAudioDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    WaitUntilActive(&dlg);
    QVERIFY2(errors.messages().empty(), FirstError(errors));
    dlg.SetDlgItemText(IDC_FILENAME, QString::fromStdString(path));
    dlg.SetDlgItemText(IDC_OFFSET, QStringLiteral("0xB2CF4C90"));
    dlg.SetDlgItemText(IDC_LENGTH, QStringLiteral("0"));
    QTest::mouseClick(static_cast<QPushButton*>(dlg.GetDlgItem(IDC_LISTEN)), Qt::LeftButton);
    QVERIFY2(errors.messages().empty(), FirstError(errors));
    QCOMPARE(static_cast<uint64_t>(g_sourceSelection.startOffset), kLength - kCount);
    QCOMPARE(static_cast<uint64_t>(g_sourceSelection.byteCount), kCount);

    QTRY_VERIFY_WITH_TIMEOUT(g_streamState.playState == 0, 60000);
    QVERIFY2(errors.messages().empty(), FirstError(errors));
    dlg.OnDestroy();
    ResetSoundSystem();

    const ::testing::AssertionResult heard =
        SilenceThenSelectionThenSilence(ReadFileBytes(temp_.File("device.raw")), tail);
    QVERIFY2(heard, heard.message());
  }

 private:
  TempDir temp_;
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
