#pragma once

// The dialog suites that slow one file's reads down: at the end the gate
// opens before the dialog goes, and the file seam is put back after it.

#include <memory>
#include <string>

#include "slow_file_io.h"
#include "ui_test_support.h"

class GatedDialogTest : public DialogTestBase {
 protected:
  // Holds reads of path that reach past from until the gate opens.
  void InstallGate(const std::string& path, off_t from = 0) {
    gate_ = std::make_unique<GateIo>(path, from);
    previousIo_ = InstallFileIo(gate_.get());
  }

  // Holds every call a worker makes through the file seam until the gate
  // opens.
  void InstallWorkerGate() {
    gate_ = GateIo::ForWorkers();
    previousIo_ = InstallFileIo(gate_.get());
  }

  // For the suite's cleanup, in place of EndTest(): the reads that gave up
  // waiting on the gate, which the test should find to be none.
  int EndGatedTest() {
    const int timedOut = gate_ ? gate_->TimedOut() : 0;
    if (gate_) gate_->OpenGate();
    if (dlg_) dlg_->OnDestroy();
    dlg_.reset();
    InstallFileIo(previousIo_);
    previousIo_ = nullptr;
    gate_.reset();
    EndTest();
    return timedOut;
  }

  std::unique_ptr<GateIo> gate_;
  FileIo* previousIo_ = nullptr;
};
