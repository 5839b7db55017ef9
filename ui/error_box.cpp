#include "ui/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <deque>
#include <mutex>
#include <string>

#include "common/show_error.h"
#include "sound/sound_system.h"
#include "ui/window_handle.h"

namespace {

struct Report {
  QMessageBox::Icon icon;
  QString title;
  std::string text;
};

// Reports raised by workers, until the interface thread shows them.
std::mutex g_reportsLock;
std::deque<Report> g_reports;
// Touched on the interface thread only.
int g_holds = 0;
bool g_showing = false;

void Show(const Report& report) {
  QMessageBox box(report.icon, report.title,
                  QString::fromUtf8(report.text.data(), static_cast<qsizetype>(report.text.size())),
                  QMessageBox::Ok, WidgetFromHandle(g_soundSystem.ownerWindow));
  // The text carries paths and other outside text: never let it be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// On the interface thread: the workers' reports, one box after the other,
// unless a hold keeps them back. A box's own loop may come here again; the
// outer pass shows what arrives meanwhile.
void ShowWaitingReports() {
  if (g_holds > 0 || g_showing) return;
  g_showing = true;
  for (;;) {
    Report next;
    {
      const std::lock_guard lock(g_reportsLock);
      if (g_reports.empty()) break;
      next = std::move(g_reports.front());
      g_reports.pop_front();
    }
    Show(next);
  }
  g_showing = false;
}

void ShowBox(QMessageBox::Icon icon, const QString& title, std::string_view text) {
  Report report{icon, title, std::string(text)};
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    {
      const std::lock_guard lock(g_reportsLock);
      g_reports.push_back(std::move(report));
    }
    QMetaObject::invokeMethod(app, ShowWaitingReports, Qt::QueuedConnection);
    return;
  }
  Show(report);
}

}  // namespace

void ShowErrorBox(std::string_view text) {
  ShowBox(QMessageBox::Critical, QStringLiteral("MIRVO Error"), text);
}

void ShowNoticeBox(std::string_view text) {
  ShowBox(QMessageBox::Information, QStringLiteral("MIRVO"), text);
}

void InstallErrorBox() {
  SetErrorPresenter(ShowErrorBox);
  SetNoticePresenter(ShowNoticeBox);
}

HeldReports::HeldReports() {
  ++g_holds;
}

HeldReports::~HeldReports() {
  --g_holds;
  ShowWaitingReports();
}
