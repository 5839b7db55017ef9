/*
 * Runs the application object through InitInstance with a scripted main dialog and checks what
 * surrounds that dialog: the routing of commands, the file named on the command line, and F1.
 * InitInstance does not return until the dialog closes, so a test hands its actions to RunApp as a
 * script, collects what it sees in local variables, and compares them after the return. The
 * routing records are global to the process, which is why they are reset before and after each
 * test.
 */
#include "app/raw_audio_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include "support/error_recorder.h"
#include "ui/about_dlg.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

// Counts the Help commands that reach the application object.
class CountingApp : public CRawAudioApp {
 public:
  // The base version is not called, so F1 is only counted here and no message box opens that a
  // script would have to close.
  void OnHelp() override { ++helpCalls; }
  int helpCalls = 0;
};

// Runs the application with script acting in its main dialog, which is then
// closed whatever the script did.
bool RunApp(CRawAudioApp& app, std::function<void(CRawAudioDlg*)> script) {
  // The script is registered before InitInstance starts, because the call blocks in the dialog's
  // own event loop and nothing after it runs until the dialog is gone.
  OnNextModal<CRawAudioDlg>([script](CRawAudioDlg* dlg) {
    // A failed check inside a script returns from the script alone. Without this guard the dialog
    // would then stay open and InitInstance would never return.
    auto closeAnyway = qScopeGuard([dlg] {
      if (dlg->isVisible()) dlg->reject();
    });
    WaitUntilActive(dlg);
    script(dlg);
  });
  return app.InitInstance();
}

}  // namespace

class RawAudioAppTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { ResetProcessRecords(); }
  void cleanup() { ResetProcessRecords(); }

  void initInstanceRunsTheDialogAsMainWindowAndReturnsFalse() {
    CRawAudioApp app;
    ErrorRecorder errors;
    CRawAudioDlg* seen = nullptr;
    bool routed = false;
    const bool result = RunApp(app, [&](CRawAudioDlg* dlg) {
      seen = dlg;
      // Has to be read while the dialog runs: once InitInstance has returned, MainWindow is null
      // again, as checked below.
      routed = app.MainWindow() == dlg && g_commandRoute.mainWindow == dlg &&
               g_commandRoute.application == &app;
      QTest::mouseClick(static_cast<QPushButton*>(dlg->GetDlgItem(IDOK)), Qt::LeftButton);
    });
    QCOMPARE(result, false);
    QVERIFY(seen != nullptr);
    QVERIFY(routed);
    QVERIFY(app.MainWindow() == nullptr);
    QVERIFY(errors.messages().empty());
  }

  void fileOnTheCommandLineOpensInTheFileBox_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fileBox");
    const QString here = QDir::currentPath();
    QTest::newRow("no file") << QStringList{QStringLiteral("mirvo")} << QStringLiteral("data.bin");
    QTest::newRow("a name") << QStringList{QStringLiteral("mirvo"), QStringLiteral("dump.raw")}
                            << here + QStringLiteral("/dump.raw");
    QTest::newRow("a relative path")
        << QStringList{QStringLiteral("mirvo"), QStringLiteral("images/disk one.img")}
        << here + QStringLiteral("/images/disk one.img");
    QTest::newRow("an absolute path")
        << QStringList{QStringLiteral("mirvo"), QStringLiteral("/srv/data/x.bin")}
        << QStringLiteral("/srv/data/x.bin");
  }

  void fileOnTheCommandLineOpensInTheFileBox() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, fileBox);
    CRawAudioApp app;
    // Comes before InitInstance, since the script reads the file box as soon as the dialog is up.
    app.ParseCommandLine(arguments);
    QString seen;
    RunApp(app, [&](CRawAudioDlg* dlg) { seen = dlg->GetDlgItemText(IDC_FILENAME); });
    QCOMPARE(seen, fileBox);
  }

  void f1ReachesOnHelpWithoutModifiers_data() {
    QTest::addColumn<bool>("inAboutBox");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("calls");
    // Two places times four modifier settings make eight rows; only the two without a modifier
    // expect a call.
    for (const bool about : {false, true}) {
      const char* where = about ? "About box" : "main dialog";
      QTest::addRow("%s, F1", where) << about << int(Qt::NoModifier) << 1;
      QTest::addRow("%s, Shift+F1", where) << about << int(Qt::ShiftModifier) << 0;
      QTest::addRow("%s, Ctrl+F1", where) << about << int(Qt::ControlModifier) << 0;
      QTest::addRow("%s, Alt+F1", where) << about << int(Qt::AltModifier) << 0;
    }
  }

  void f1ReachesOnHelpWithoutModifiers() {
    QFETCH(bool, inAboutBox);
    QFETCH(int, modifiers);
    QFETCH(int, calls);
    CountingApp app;
    const auto keys = Qt::KeyboardModifiers(modifiers);
    RunApp(app, [&](CRawAudioDlg* dlg) {
      if (!inAboutBox) {
        QTest::keyClick(dlg->GetDlgItem(IDC_FILENAME), Qt::Key_F1, keys);
        return;
      }
      // Registered before OnSysCommand, which returns only when the About box closes; the accept
      // at the end of this script is what lets it go on.
      OnNextModal<CAboutDlg>([keys](CAboutDlg* about) {
        WaitUntilActive(about);
        QTest::keyClick(about->GetDlgItem(IDOK), Qt::Key_F1, keys);
        about->accept();
      });
      dlg->OnSysCommand(IDM_ABOUTBOX, 0);
    });
    QCOMPARE(app.helpCalls, calls);
  }

  void helpSaysItCannotBeLaunched() {
    CRawAudioApp app;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;
    CRawAudioDlg* mainDialog = nullptr;
    RunApp(app, [&](CRawAudioDlg* dlg) {
      mainDialog = dlg;
      OnNextModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        owner = box->parentWidget();
        box->accept();
      });
      QTest::keyClick(dlg->GetDlgItem(IDOK), Qt::Key_F1);
    });
    QCOMPARE(text, QStringLiteral("Failed to launch help."));
    QCOMPARE(title, QCoreApplication::applicationName());
    // No name is set in this test, so Qt takes the name of the executable. Renaming the test
    // program breaks this line.
    QCOMPARE(title, QStringLiteral("raw_audio_app_test"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(owner, static_cast<QWidget*>(mainDialog));
  }
};

QTEST_MAIN(RawAudioAppTest)
#include "raw_audio_app_test.moc"
