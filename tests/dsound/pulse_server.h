#pragma once

// A PulseAudio server of the test's own, in a private folder: its runtime
// folder, home and client configuration are the test's, so tests that run
// at once never meet, and nothing reaches a server of the user's. One null
// sink plays in real time; what it plays can be recorded at its monitor.
// Clients of the test (the output, pactl, parec) find it through
// PULSE_SERVER and never start a server of their own.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

class PulseServer {
 public:
  static constexpr const char* kSink = "mirvo_test";

  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server and waits until it takes connections; empty when it
  // does, else why not (its log included).
  std::string Start();
  // Ends it at once, as a crash would, and waits for it to be gone.
  void Kill();
  // Ends it as a user would (SIGTERM) and waits.
  void Stop();
  bool running() const { return server_ > 0; }

  // pactl with these arguments, fixed by the test; its standard output, and
  // false in *ok (when given) if it failed.
  std::string Pactl(const std::vector<std::string>& args, bool* ok = nullptr) const;
  // Streams playing into the server now.
  int PlaybackStreams() const;
  // Removes the null sink.
  bool RemoveSink() const;

  // Records the sink's monitor, 16-bit stereo at 44,100 Hz, until
  // StopRecording, which returns everything recorded. Returns once the
  // recording runs.
  bool StartRecording();
  std::vector<uint8_t> StopRecording();
  // What has been recorded so far.
  std::vector<uint8_t> Recorded() const;

 private:
  std::string Log() const;

  TempDir dir_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
  std::optional<ScopedEnv> serverAddress_;
  std::optional<ScopedEnv> clientConfig_;
};
