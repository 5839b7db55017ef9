// How a run of the program ends when it is told to from outside: SIGINT and
// SIGTERM close the dialog as Exit does and end the process by that signal;
// no run, however it ends, leaves anything in the temporary folder.
//
// The runs are separate processes: the program itself, and this test program
// started again as a child that runs the same dialog program with a script
// that plays a file (the program alone cannot be made to play from outside).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_program.h"
#include "app/raw_audio_app.h"
#include "sound/streaming.h"
#include "source/raw_source.h"
#include "support/temp_dir.h"
#include "ui/about_dlg.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

extern char** environ;

namespace {

// Set in the environment of a child that is to play; its value is the file.
constexpr const char* kChildVariable = "MIRVO_TEST_PLAY_CHILD";
// Set as well when the child is to open the About box once it plays.
constexpr const char* kAboutVariable = "MIRVO_TEST_OPEN_ABOUT";
// Set as well when the child is to dump its file into this folder instead.
constexpr const char* kDumpVariable = "MIRVO_TEST_DUMP_INTO";
// Set instead in a child that only says what its file box holds, then exits.
constexpr const char* kFileBoxVariable = "MIRVO_TEST_SAY_FILE_BOX";

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(STDOUT_FILENO, text.data(), text.size()) < 0) {
  }
}

// The dialog program with a script in its main dialog: the file named, Listen
// pressed, "playing" said once the stream plays; once the dialog is gone,
// how it closed and what the stream and the source were left as.
class PlayingApp : public CRawAudioApp {
 public:
  explicit PlayingApp(QString file) : file_(std::move(file)) {}

  bool InitInstance() override {
    int result = -1;
    OnNextModal<CRawAudioDlg>([this, &result](CRawAudioDlg* dlg) {
      QObject::connect(dlg, &QDialog::finished, dlg, [&result](int r) { result = r; });
      dlg->SetDlgItemText(IDC_FILENAME, file_);
      static_cast<QPushButton*>(dlg->GetDlgItem(IDC_LISTEN))->click();
      auto* poll = new QTimer(dlg);
      QObject::connect(poll, &QTimer::timeout, poll, [poll, dlg] {
        if (g_streamState.playState != 2) return;
        poll->stop();
        if (std::getenv(kAboutVariable) == nullptr) {
          Say("playing");
          return;
        }
        OnNextModal<CAboutDlg>([](CAboutDlg*) { Say("playing"); });
        dlg->OnSysCommand(IDM_ABOUTBOX, 0);
      });
      poll->start(5);
    });
    const bool again = CRawAudioApp::InitInstance();
    Say("closed result=" + std::to_string(result) +
        " playState=" + std::to_string(g_streamState.playState) +
        " descriptor=" + std::to_string(g_sourceSelection.descriptor));
    return again;
  }

 private:
  QString file_;
};

// The dialog program with a script that dumps file into folder as out.wav;
// once the dialog is gone, as PlayingApp, how it closed.
class DumpingApp : public CRawAudioApp {
 public:
  DumpingApp(QString file, QString folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  bool InitInstance() override {
    int result = -1;
    OnNextModal<CRawAudioDlg>([this, &result](CRawAudioDlg* dlg) {
      QObject::connect(dlg, &QDialog::finished, dlg, [&result](int r) { result = r; });
      dlg->SetDlgItemText(IDC_FILENAME, file_);
      OnNextModal<QFileDialog>([this](QFileDialog* save) {
        TypeIntoFileDialog(save, folder_, QStringLiteral("out.wav"));
      });
      static_cast<QPushButton*>(dlg->GetDlgItem(IDC_DUMP))->click();
    });
    const bool again = CRawAudioApp::InitInstance();
    Say("closed result=" + std::to_string(result) +
        " descriptor=" + std::to_string(g_sourceSelection.descriptor));
    return again;
  }

 private:
  QString file_;
  QString folder_;
};

// The dialog program as started with arguments: says what the file box
// holds, then presses Exit.
class FileBoxApp : public CRawAudioApp {
 public:
  bool InitInstance() override {
    OnNextModal<CRawAudioDlg>([](CRawAudioDlg* dlg) {
      Say("file box: " + dlg->GetDlgItemText(IDC_FILENAME).toStdString());
      static_cast<QPushButton*>(dlg->GetDlgItem(IDOK))->click();
    });
    return CRawAudioApp::InitInstance();
  }
};

std::string Listing(const std::filesystem::path& folder) {
  std::string list;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    list += entry.path().filename().string() + "\n";
  }
  return list;
}

// A started process whose standard output the test reads. One that a failed
// check leaves running is killed, so that it holds no pipe of the test runner.
struct Child {
  pid_t pid = -1;
  int output = -1;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid, other.pid);
    std::swap(output, other.output);
    return *this;
  }
  ~Child() {
    if (output >= 0) close(output);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void CloseOutput() {
    close(output);
    output = -1;
  }
};

Child Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& set,
            const std::string& folder = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (set.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.output = fds[0];
  return child;
}

// What the child writes up to the end of a line, or to the end of its
// output. The limit only keeps a hung child from holding the test forever.
std::string ReadOutput(int fd, bool oneLine) {
  std::string text;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    if (read(fd, &c, 1) != 1) break;
    text += c;
    if (oneLine && c == '\n') break;
  }
  return text;
}

// True once the process has a file in folder open: the dump has begun.
// Only a process that is gone ends the wait early; a descriptor that closes
// while it is being read is no answer either way.
bool WaitForFileOpenIn(pid_t pid, const std::string& folder) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int tries = 0; tries < 600000; ++tries) {
    std::error_code listError;
    for (const auto& entry : std::filesystem::directory_iterator(fds, listError)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
      if (!linkError && target.rfind(folder + "/", 0) == 0) return true;
    }
    if (listError) return false;
    usleep(100);
  }
  return false;
}

// The child's wait status; a child that does not end is killed.
int WaitForEnd(Child& child) {
  int status = 0;
  const pid_t pid = std::exchange(child.pid, -1);
  for (int tries = 0; tries < 6000; ++tries) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// True once the process catches SIGTERM: its start-up is past the point
// where anything could be made in the temporary folder.
bool WaitForHandlers(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  for (int tries = 0; tries < 6000; ++tries) {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if (caught & (1ull << (SIGTERM - 1))) return true;
    }
    usleep(10000);
  }
  return false;
}

std::string Describe(int status) {
  if (status == -1) return "did not end";
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  return "stopped";
}

std::string SelfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace

class ProgramEndTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    run_ = std::make_unique<TempDir>();
    for (const char* name : {"tmp", "runtime", "home"}) {
      std::filesystem::create_directory(run_->path() / name);
      std::filesystem::permissions(run_->path() / name, std::filesystem::perms::owner_all);
    }
    // The temporary folder is not empty to begin with: it must stay as it was.
    WriteFileBytes(Path("tmp") + "/already-there", PatternBytes(10));
    // 60 s of the default format: the stream is still playing when told to end.
    std::ofstream(Path("source.bin")).close();
    std::filesystem::resize_file(Path("source.bin"), 60 * 176400);
  }
  void cleanup() { run_.reset(); }

  // The program's own start: Qt takes its options, the file that is left
  // opens in the file box, made absolute from the working folder.
  void fileArgumentOpensInTheFileBox_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("inRunFolder");  // empty: the default name
    QTest::newRow("none") << QStringList{} << QString();
    QTest::newRow("relative") << QStringList{QStringLiteral("sub/x.bin")}
                              << QStringLiteral("sub/x.bin");
    QTest::newRow("after a Qt option")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                       QStringLiteral("x.bin")}
        << QStringLiteral("x.bin");
    // How the command line hands on a name Qt would take for its own option.
    QTest::newRow("named like a Qt option")
        << QStringList{QStringLiteral("./-reverse")} << QStringLiteral("-reverse");
  }

  void fileArgumentOpensInTheFileBox() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, inRunFolder);
    const QString fileBox =
        inRunFolder.isEmpty() ? QStringLiteral("data.bin")
                              : QString::fromStdString(run_->path().string()) + u'/' + inRunFolder;
    std::vector<std::string> args{SelfPath()};
    for (const QString& a : arguments) args.push_back(a.toStdString());
    auto env = Environment();
    env[kFileBoxVariable] = "1";
    Child child = Start(args, env, run_->path().string());
    QVERIFY(child.pid > 0);
    const std::string said = ReadOutput(child.output, false);
    child.CloseOutput();
    QCOMPARE(QString::fromStdString(Describe(WaitForEnd(child))), QStringLiteral("exited with 0"));
    QCOMPARE(QString::fromStdString(said), QStringLiteral("file box: ") + fileBox + u'\n');
  }

  void signalDuringPlaybackClosesAsExitThenEndsBySignal_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("aboutOpen");
    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGINT") << SIGINT << false;
    QTest::newRow("SIGTERM, About box open") << SIGTERM << true;
  }

  void signalDuringPlaybackClosesAsExitThenEndsBySignal() {
    QFETCH(int, signal);
    QFETCH(bool, aboutOpen);
    Child child = StartPlaying(aboutOpen);
    QVERIFY(child.pid > 0);
    QCOMPARE(QString::fromStdString(ReadOutput(child.output, true)), QStringLiteral("playing\n"));
    kill(child.pid, signal);
    const std::string rest = ReadOutput(child.output, false);
    child.CloseOutput();
    const int status = WaitForEnd(child);
    // Closed by Exit (IDOK): the stream stopped and the source closed.
    QCOMPARE(QString::fromStdString(rest),
             QStringLiteral("closed result=1 playState=0 descriptor=-1\n"));
    QCOMPARE(QString::fromStdString(Describe(status)),
             QString::fromStdString(std::string("killed by ") + strsignal(signal)));
    QCOMPARE(QString::fromStdString(Listing(Path("tmp"))), QStringLiteral("already-there\n"));
  }

  void signalDuringADumpAbandonsItAndEndsBySignal() {
    // As much as the dialog takes, so the copy is still running when told to end.
    std::filesystem::resize_file(Path("source.bin"), 2147483647);
    std::filesystem::create_directory(Path("out"));
    auto env = Environment();
    env[kChildVariable] = Path("source.bin");
    env[kDumpVariable] = Path("out");
    Child child = Start({SelfPath()}, env);
    QVERIFY(child.pid > 0);
    QVERIFY(WaitForFileOpenIn(child.pid, Path("out")));
    kill(child.pid, SIGTERM);
    const std::string said = ReadOutput(child.output, false);
    child.CloseOutput();
    const int status = WaitForEnd(child);
    QCOMPARE(QString::fromStdString(said), QStringLiteral("closed result=1 descriptor=-1\n"));
    QCOMPARE(QString::fromStdString(Describe(status)),
             QString::fromStdString(std::string("killed by ") + strsignal(SIGTERM)));
    // No target, no temporary file beside it.
    QCOMPARE(QString::fromStdString(Listing(Path("out"))), QString());
    QCOMPARE(QString::fromStdString(Listing(Path("tmp"))), QStringLiteral("already-there\n"));
  }

  void endedRunLeavesTheTemporaryFolderAsItWas_data() {
    QTest::addColumn<bool>("playing");
    QTest::addColumn<int>("signal");
    QTest::newRow("program, SIGTERM") << false << SIGTERM;
    QTest::newRow("program, SIGINT") << false << SIGINT;
    QTest::newRow("program, SIGKILL") << false << SIGKILL;
    QTest::newRow("playing, SIGKILL") << true << SIGKILL;
  }

  void endedRunLeavesTheTemporaryFolderAsItWas() {
    QFETCH(bool, playing);
    QFETCH(int, signal);
    Child child;
    if (playing) {
      child = StartPlaying();
      QVERIFY(child.pid > 0);
      QCOMPARE(QString::fromStdString(ReadOutput(child.output, true)), QStringLiteral("playing\n"));
    } else {
      child = Start({MIRVO_PROGRAM}, Environment());
      QVERIFY(child.pid > 0);
      QVERIFY(WaitForHandlers(child.pid));
    }
    kill(child.pid, signal);
    child.CloseOutput();
    const int status = WaitForEnd(child);
    QCOMPARE(QString::fromStdString(Describe(status)),
             QString::fromStdString(std::string("killed by ") + strsignal(signal)));
    QCOMPARE(QString::fromStdString(Listing(Path("tmp"))), QStringLiteral("already-there\n"));
  }

 private:
  std::string Path(const std::string& name) const { return run_->File(name); }

  // As a desktop session starts a program, in folders of the test's own.
  std::map<std::string, std::string> Environment() const {
    return {{"TMPDIR", Path("tmp")},
            {"XDG_RUNTIME_DIR", Path("runtime")},
            {"HOME", Path("home")},
            {"XDG_CONFIG_HOME", Path("home") + "/.config"},
            {"XDG_CACHE_HOME", Path("home") + "/.cache"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"SDL_AUDIODRIVER", "dummy"}};
  }

  Child StartPlaying(bool openAbout = false) const {
    auto env = Environment();
    env[kChildVariable] = Path("source.bin");
    if (openAbout) env[kAboutVariable] = "1";
    return Start({SelfPath()}, env);
  }

  std::unique_ptr<TempDir> run_;
};

int main(int argc, char** argv) {
  if (std::getenv(kFileBoxVariable) != nullptr) {
    FileBoxApp app;
    return RunDialogProgram(app, argc, argv);
  }
  const char* file = std::getenv(kChildVariable);
  if (const char* folder = std::getenv(kDumpVariable); file != nullptr && folder != nullptr) {
    DumpingApp app(QString::fromLocal8Bit(file), QString::fromLocal8Bit(folder));
    return RunDialogProgram(app, argc, argv);
  }
  if (file != nullptr) {
    PlayingApp app(QString::fromLocal8Bit(file));
    return RunDialogProgram(app, argc, argv);
  }
  ProgramEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "program_end_test.moc"
