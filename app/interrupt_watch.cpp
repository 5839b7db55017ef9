#include "app/interrupt_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstdlib>

#include "common/interrupt.h"
#include "ui/raw_audio_dlg.h"

namespace {

// The pipe's write end for the handler; set before the handlers go in.
int g_wakeFd = -1;

void OnInterruptSignal(int signal) {
  const int savedErrno = errno;
  RequestInterrupt(signal);
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing more to do then.
  if (write(g_wakeFd, &byte, 1) < 0) {
  }
  errno = savedErrno;
}

void Install(int signal, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume; the next signal of the kind is fatal at
  // once, should the clean end itself hang.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(signal, &action, previous);
}

}  // namespace

InterruptWatch::InterruptWatch() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_wakeFd = pipe_[1];
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &InterruptWatch::OnWake);
  qApp->installEventFilter(this);
  Install(SIGINT, &previousInt_);
  Install(SIGTERM, &previousTerm_);
  Install(SIGHUP, &previousHup_);
}

InterruptWatch::~InterruptWatch() {
  if (notifier_ == nullptr) return;
  // A request that came in meanwhile stays recorded for EndAsInterrupted.
  sigaction(SIGINT, &previousInt_, nullptr);
  sigaction(SIGTERM, &previousTerm_, nullptr);
  sigaction(SIGHUP, &previousHup_, nullptr);
  g_wakeFd = -1;
  close(pipe_[0]);
  close(pipe_[1]);
}

void InterruptWatch::OnWake() {
  char bytes[64];
  while (read(pipe_[0], bytes, sizeof bytes) > 0) {
  }
  if (!InterruptRequested()) return;
  closing_ = true;
  CloseOpenWindows();
}

bool InterruptWatch::eventFilter(QObject* watched, QEvent* event) {
  // A window that opens while the program is ending (the main dialog after
  // an early signal, an error box from the closing itself) closes too, once
  // its modal loop runs.
  if (closing_ && event->type() == QEvent::Show && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->isWindow()) {
    QMetaObject::invokeMethod(this, &CloseOpenWindows, Qt::QueuedConnection);
  }
  return false;
}

void CloseOpenWindows() {
  // Each close leaves the modal stack at once; the guard only keeps a
  // window that refuses to close from holding the loop.
  for (int guard = 0; guard < 64; ++guard) {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      continue;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (auto* main = qobject_cast<CRawAudioDlg*>(modal)) {
      main->OnOK();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

void EndAsInterrupted() {
  const int signal = InterruptSignal();
  if (signal == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // Not reached: the default action of SIGINT, SIGTERM and SIGHUP ends the process.
  std::_Exit(128 + signal);
}
