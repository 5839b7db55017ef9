#include "ui/error_box.h"

#include <QMessageBox>
#include <QString>

#include "common/show_error.h"
#include "sound/sound_system.h"
#include "ui/window_handle.h"

namespace {

void ShowBox(QMessageBox::Icon icon, const QString& title, std::string_view text) {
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
