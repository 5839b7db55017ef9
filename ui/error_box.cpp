#include "ui/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <string>

#include "common/show_error.h"
#include "sound/sound_system.h"
#include "ui/window_handle.h"

namespace {

void ShowBox(QMessageBox::Icon icon, const QString& title, std::string_view text) {
  // A worker's report (a dump's) is shown by the interface thread, and the
  // worker goes on once the user has seen it, as on that thread.
  if (QCoreApplication::instance() != nullptr &&
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    const std::string copy(text);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [icon, title, copy] { ShowBox(icon, title, copy); },
        Qt::BlockingQueuedConnection);
    return;
  }
  QMessageBox box(icon, title, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok, WidgetFromHandle(g_soundSystem.ownerWindow));
  // The text carries paths and other outside text: never let it be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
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
