#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

// Ends the dialog program cleanly on SIGINT, SIGTERM and SIGHUP (a desktop's logout,
// kill, Ctrl+C in a terminal). The handlers only record the request and wake
// the event loop through a pipe; the loop then closes every open window, the
// main dialog as by Exit, so the stream stops through the dialog's own end.
// A second signal of the same kind ends the process at once. Create it once
// QApplication exists.
class InterruptWatch : public QObject {
 public:
  InterruptWatch();
  ~InterruptWatch() override;
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnWake();

  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  struct sigaction previousHup_ {};
  bool closing_ = false;
};

// Closes the open menus and modal windows from the top down: the main
// dialog as by Exit, any other dialog as by Escape.
void CloseOpenWindows();

// After a run that a signal ended, ends the process by that same signal, its
// default action restored, so that the parent sees how it ended. Returns
// only when no signal asked.
void EndAsInterrupted();
