#pragma once

#include <string_view>

// ShowError's box: modal, critical, captioned "MIRVO Error", one OK button,
// owned by the window the sound system recorded (none before one is).
// Called from a worker, it returns at once: the box comes up on the
// interface thread, so a worker never waits on one.
void ShowErrorBox(std::string_view text);

// ShowNotice's box: modal, informational, captioned "MIRVO", one OK button,
// owned and shown as the error box is.
void ShowNoticeBox(std::string_view text);

// Makes ShowErrorBox the presenter of every ShowError, and ShowNoticeBox that
// of every ShowNotice.
void InstallErrorBox();

// While one lives (on the interface thread), the boxes workers raise are
// kept back; when the last one ends they come up, in the order raised. A
// job's progress box holds them, so that two modal boxes never wait on each
// other.
class HeldReports {
 public:
  HeldReports();
  ~HeldReports();
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
};
