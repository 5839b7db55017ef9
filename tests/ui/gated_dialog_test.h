#pragma once

// The state and teardown shared by the dialog tests that slow one file's
// reads down: the gate must open before the dialog goes, and the file seam
// be put back after it.

#include <QObject>
#include <memory>
#include <string>

#include "slow_file_io.h"
#include "support/error_recorder.h"
#include "support/temp_dir.h"
#include "ui/raw_audio_dlg.h"
#include "ui_test_support.h"

class GatedDialogTest : public QObject {
 protected:
  // For each test's init.
  void Begin() {
    ResetProcessRecords();
    errors_ = std::make_unique<ErrorRecorder>();
    temp_ = std::make_unique<TempDir>();
  }

  // Holds reads of path that reach past from until the gate opens.
  void InstallGate(const std::string& path, off_t from = 0) {
    gate_ = std::make_unique<GateIo>(path, from);
    previousIo_ = InstallFileIo(gate_.get());
  }

  // For each test's cleanup; the reads that gave up waiting on the gate,
  // which the test should find to be none once all is cleaned up.
  int End() {
    const int timedOut = gate_ ? gate_->TimedOut() : 0;
    if (gate_) gate_->OpenGate();
    if (dlg_) dlg_->OnDestroy();
    dlg_.reset();
    InstallFileIo(previousIo_);
    previousIo_ = nullptr;
    gate_.reset();
    ResetProcessRecords();
    errors_.reset();
    temp_.reset();
    return timedOut;
  }

  std::unique_ptr<CRawAudioDlg> dlg_;
  std::unique_ptr<ErrorRecorder> errors_;
  std::unique_ptr<TempDir> temp_;
  std::unique_ptr<GateIo> gate_;
  FileIo* previousIo_ = nullptr;
};
