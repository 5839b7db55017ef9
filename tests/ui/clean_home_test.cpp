// A whole run of the program, start-up to Exit, in a fresh home folder and
// with no runtime folder named: Browse, a Dump, the About box. Nothing may
// appear in the home folder, nor in the temporary folder.

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/raw_audio_app.h"
#include "app/start_up.h"
#include "support/temp_dir.h"
#include "ui/about_dlg.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

// Lists what the folder holds at any depth, one full path to a line. Folders are listed too, so an
// empty `.config` would show up. An empty folder gives an empty string, which is what both checks
// of the home folder look for.
std::string Contents(const std::filesystem::path& folder) {
  std::string list;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    list += entry.path().string() + "\n";
  }
  return list;
}

}  // namespace

class CleanHomeTest : public QObject {
  Q_OBJECT

 public:
  explicit CleanHomeTest(const std::filesystem::path& home) : home_(home) {}

 private Q_SLOTS:
  void wholeRunWritesNothingIntoHome() {
    TempDir work;
    WriteFileBytes(work.File("source.bin"), PatternBytes(2000));
    const QString folder = QString::fromStdString(work.path().string());

    // Each flag is set inside a modal handler. Without them a dialog that never opened would pass
    // unnoticed.
    bool browsed = false;
    bool dumped = false;
    bool aboutShown = false;
    CRawAudioApp app;
    OnNextModal<CRawAudioDlg>([&](CRawAudioDlg* dlg) {
      // Ends the dialog if Exit at the bottom did not; otherwise its modal loop would go on and
      // InitInstance() would not return.
      auto closeAnyway = qScopeGuard([dlg] {
        if (dlg->isVisible()) dlg->reject();
      });
      auto button = [dlg](int id) { return static_cast<QPushButton*>(dlg->GetDlgItem(id)); };

      OnNextModal<QFileDialog>([&](QFileDialog* open) {
        browsed = true;
        TypeIntoFileDialog(open, folder, QStringLiteral("source.bin"));
      });
      QTest::mouseClick(button(IDC_BROWSE), Qt::LeftButton);

      OnNextModal<QFileDialog>([&](QFileDialog* save) {
        dumped = true;
        TypeIntoFileDialog(save, folder, QStringLiteral("out"));
      });
      QTest::mouseClick(button(IDC_DUMP), Qt::LeftButton);

      OnNextModal<CAboutDlg>([&](CAboutDlg* about) {
        aboutShown = true;
        about->accept();
      });
      dlg->OnSysCommand(IDM_ABOUTBOX, 0);

      QTest::mouseClick(button(IDOK), Qt::LeftButton);
    });
    QCOMPARE(app.InitInstance(), false);

    QVERIFY(browsed);
    QVERIFY(dumped);
    QVERIFY(aboutShown);
    // Typed as `out`, saved as `out.wav`: this shows that the Dump really wrote a file, though not
    // into the home folder.
    QVERIFY(std::filesystem::exists(work.File("out.wav")));
    QCOMPARE(QString::fromStdString(Contents(home_)), QString());
  }

 private:
  std::filesystem::path home_;
};

int main(int argc, char** argv) {
  // The home and configuration folders must be in place before Qt starts.
  auto home = std::make_unique<TempDir>();
  const std::string root = home->path().string();
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
  // No runtime folder named: Qt would make one in the temporary folder. An
  // empty name is no name to Qt either, and a session may export one.
  auto temporary = std::make_unique<TempDir>();
  setenv("XDG_RUNTIME_DIR", "", 1);
  setenv("TMPDIR", temporary->path().string().c_str(), 1);

  int failed = 0;
  {
    // As the program starts.
    SettingsSandbox sandbox;
    std::optional<NoRuntimeFolder> noRuntime(std::in_place);
    QApplication application(argc, argv);
    noRuntime.reset();
    SetUpApplication();
    CleanHomeTest test(home->path());
    failed = QTest::qExec(&test, argc, argv);
  }
  // Qt may write what it keeps at exit; look again once it is gone.
  const std::string left = Contents(home->path());
  if (!left.empty()) {
    std::fprintf(stderr, "FAIL: written into the home folder at exit:\n%s", left.c_str());
    failed = 1;
  }
  const std::string leftInTemporary = Contents(temporary->path());
  if (!leftInTemporary.empty()) {
    std::fprintf(stderr, "FAIL: left in the temporary folder:\n%s", leftInTemporary.c_str());
    failed = 1;
  }
  return failed;
}

#include "clean_home_test.moc"
