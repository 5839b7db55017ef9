#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A program run by a test: its standard input is /dev/null, its output and
// errors go to files, its environment is the test's with some names changed.
// The files are opened before the program runs and the test waits for that:
// a FIFO among them needs its reader open already.
class ChildProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // folder, when given, is its working folder.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const Environment& changes, const std::string& outPath, const std::string& errPath,
               const std::string& folder = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // The exit status, 128 + the signal for a death by signal, -1 if it never ran.
  int Wait();
  // The same, or nothing when it is still running after limit.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};
