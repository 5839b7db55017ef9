/*
 * Runs a private PulseAudio server, and the pactl and parec clients that question and record it,
 * as child processes whose output goes to files in one temporary folder. The constructor lays out
 * that folder and points clients at a socket address before a server exists; Start launches the
 * server there and polls until a connection succeeds. The process ids in server_ and recorder_
 * carry the state: a positive one is a child still to be ended and reaped, -1 means none. Text and
 * samples come back by reading the files the children wrote.
 */
#include "dsound/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Bounds only a hang of a slow machine; nothing is timed.
constexpr auto kPatience = std::chrono::seconds(30);

// Runs `args` with `env` (the test's own when null), its standard output in
// `outPath` and its errors beside it (".err"), so that it holds none of the
// test's own: a runner waits for those to close. It dies with the test, however the test
// ends. The child's id, or -1.
pid_t Spawn(const std::vector<std::string>& args, char* const* env, const std::string& outPath) {
  // The pointers borrow from `args`, and the whole array is built before the fork, since
  // allocating memory in the child between fork and exec could deadlock on a lock another thread
  // held.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* const* environment = env != nullptr ? env : environ;
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open((outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) {
    for (int fd : {out, err, in}) {
      if (fd >= 0) close(fd);
    }
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only what is safe between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died between the fork and the prctl, no death signal will come; a changed parent
    // id shows this and the child leaves.
    if (getppid() != parent) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvpe(argv[0], argv.data(), environment);
    // Reached only when the exec fails; Start reads 127 as a missing program.
    _exit(127);
  }
  for (int fd : {out, err, in}) close(fd);
  return pid;
}

// Waits for a child; false if it is still running after `patience`.
bool Reap(pid_t pid, std::chrono::milliseconds patience, int* status = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int ignored = 0;
  while (true) {
    const pid_t done = waitpid(pid, status != nullptr ? status : &ignored, WNOHANG);
    // A waitpid error, such as no such child, also counts as gone, and then `status` keeps the
    // caller's value.
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void End(pid_t pid, int signal) {
  kill(pid, signal);
  if (!Reap(pid, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    Reap(pid, kPatience);
  }
}

bool Accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PulseServer::PulseServer() {
  std::filesystem::create_directories(dir_.path() / "home");
  std::filesystem::create_directories(dir_.path() / "run");
  chmod((dir_.path() / "run").c_str(), 0700);
  // Clients of this test never start a server of their own.
  std::ofstream(dir_.File("client.conf")) << "autospawn = no\n";
  // The same path is built in Start for the server's socket; the two must stay alike or clients
  // look in the wrong place.
  serverAddress_.emplace("PULSE_SERVER", "unix:" + dir_.File("run/pulse/native"));
  clientConfig_.emplace("PULSE_CLIENTCONFIG", dir_.File("client.conf"));
}

PulseServer::~PulseServer() {
  // Both children are ended before the members are destroyed, so the folder they write to outlives
  // them.
  if (recorder_ > 0) End(recorder_, SIGTERM);
  Stop();
}

std::string PulseServer::Start() {
  if (server_ > 0) return {};
  const std::string socketPath = dir_.File("run/pulse/native");
  std::string path = "PATH=";  // where pulseaudio is found
  if (const char* value = std::getenv("PATH")) path += value;
  std::vector<std::string> environment = {path, "HOME=" + dir_.File("home"),
                                          "XDG_RUNTIME_DIR=" + dir_.File("run"), "LANG=C"};
  std::vector<char*> env;
  // These pointers aim into `environment`, which is complete by now; adding to it later could move
  // the strings.
  for (std::string& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  server_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--use-pid-file=no",
                   "--exit-idle-time=-1", "--disallow-exit", "--log-level=notice",
                   "--log-target=file:" + dir_.File("server.log"),
                   // No rewinds: a stream that joins is mixed in after what the sink has
                   // already handed its monitor, so the monitor hears every byte.
                   "-L",
                   std::string("module-null-sink sink_name=") + kSink +
                       " format=s16le rate=44100 channels=2 norewinds=1",
                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath},
                  env.data(), dir_.File("server.out"));
  if (server_ <= 0) {
    server_ = -1;
    return "pulseaudio could not be run (scripts/install-deps installs it)";
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!Accepts(socketPath)) {
    int status = 0;
    // This waitpid reaps an early exit, so the id must be dropped: a later kill could otherwise
    // hit an unrelated process that got the same number.
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      const bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
      return missing ? "pulseaudio is not installed (scripts/install-deps installs it)"
                     : "pulseaudio ended at its start:\n" + Log();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      End(server_, SIGKILL);
      server_ = -1;
      return "pulseaudio took no connection:\n" + Log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

void PulseServer::Kill() {
  if (server_ <= 0) return;
  End(server_, SIGKILL);
  // With the id cleared, the destructor's Stop does nothing and Start may launch another server on
  // the same address.
  server_ = -1;
}

void PulseServer::Stop() {
  if (server_ <= 0) return;
  End(server_, SIGTERM);
  server_ = -1;
}

std::string PulseServer::Pactl(const std::vector<std::string>& args, bool* ok) const {
  std::vector<std::string> command = {"pactl"};
  command.insert(command.end(), args.begin(), args.end());
  const std::string out = dir_.File("pactl.out");
  const pid_t pid = Spawn(command, nullptr, out);
  // -1 does not decode as a normal exit, so a pactl whose status was never collected counts as
  // failed.
  int status = -1;
  const bool ended = pid > 0 && Reap(pid, kPatience, &status);
  if (pid > 0 && !ended) End(pid, SIGKILL);
  if (ok != nullptr) *ok = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ReadText(out);
}

int PulseServer::PlaybackStreams() const {
  // Each stream is one line in the short listing; since the result of pactl is not asked for, a
  // failure that prints nothing counts as 0.
  std::istringstream lines(Pactl({"list", "short", "sink-inputs"}));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ++count;
  }
  return count;
}

bool PulseServer::RemoveSink() const {
  bool ok = false;
  Pactl({"unload-module", "module-null-sink"}, &ok);
  return ok;
}

bool PulseServer::StartRecording() {
  const std::string path = dir_.File("monitor.raw");
  // At 44,100 frames of 4 bytes a second, 20 ms is 3,528 bytes, so the request is for data in
  // small steps.
  recorder_ = Spawn({"parec", "-d", std::string(kSink) + ".monitor", "--raw", "--format=s16le",
                     "--rate=44100", "--channels=2", "--latency-msec=20"},
                    nullptr, path);
  if (recorder_ <= 0) return false;
  // The monitor hands out silence as soon as it records.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<uint8_t> PulseServer::StopRecording() {
  // End waits for parec to exit, so the file is final when Recorded reads it.
  if (recorder_ > 0) End(recorder_, SIGTERM);
  recorder_ = -1;
  return Recorded();
}

std::vector<uint8_t> PulseServer::Recorded() const {
  return ReadFileBytes(dir_.File("monitor.raw"));
}

std::string PulseServer::Log() const {
  return ReadText(dir_.File("server.log"));
}
