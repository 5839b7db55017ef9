#include "ui/dialog_template.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

namespace {

// Multiplies in double before dividing, so the fraction survives until the one rounding, halves
// away from zero: 46 units at base 7 over 4 give 80.5, hence 81.
int Scale(int units, int base, int divisor) {
  return static_cast<int>(std::lround(static_cast<double>(units) * base / divisor));
}

QWidget* CreateItem(QDialog& dialog, const DialogItem& item, const QIcon& icon,
                    const QRect& geometry) {
  const QString text = QString::fromUtf8(item.text);
  switch (item.kind) {
    case ItemKind::PushButton:
    case ItemKind::DefPushButton: {
      auto* button = new QPushButton(text, &dialog);
      button->setAutoDefault(true);
      button->setDefault(item.kind == ItemKind::DefPushButton);
      return button;
    }
    case ItemKind::Edit: {
      auto* edit = new QLineEdit(&dialog);
      edit->setFrame((item.styles & kBorder) != 0);
      return edit;
    }
    case ItemKind::Static: {
      auto* label = new QLabel(text, &dialog);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ItemKind::Icon: {
      // An icon control shows the icon at the standard large size from its
      // top-left corner, whatever the rectangle says.
      auto* label = new QLabel(&dialog);
      const int side = dialog.style()->pixelMetric(QStyle::PM_LargeIconSize);
      label->setPixmap(icon.pixmap(std::min({side, geometry.width(), geometry.height()})));
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ItemKind::ComboBox:
      return new QComboBox(&dialog);  // a drop-down list: its items are chosen, not typed
    case ItemKind::ListBox:
      return new QListWidget(&dialog);
    case ItemKind::Tabs:
      return new QTabWidget(&dialog);  // its pages are the dialog's to fill
  }
  return nullptr;
}

// The rectangles were laid out for another font; where a label's text is
// wider in ours, it may take the free room up to the next control on its
// row rather than be clipped.
void WidenLabelsToTheirText(const std::vector<QWidget*>& widgets, const DialogTemplate& templ) {
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    if (templ.items[i].kind != ItemKind::Static) continue;
    QWidget* label = widgets[i];
    QRect geometry = label->geometry();
    const int wanted = label->sizeHint().width();
    if (wanted <= geometry.width()) continue;
    // Starts from the room up to the dialog's right edge, which is why the dialog must have its
    // final size by now.
    int limit = label->parentWidget()->width() - geometry.left();
    for (const QWidget* other : widgets) {
      const QRect rect = other->geometry();
      if (other == label || rect.left() <= geometry.left()) continue;
      // Sharing a single pixel row is enough to count as being on the label's row.
      if (rect.bottom() < geometry.top() || rect.top() > geometry.bottom()) continue;
      limit = std::min(limit, rect.left() - geometry.left() - 2);
    }
    // Never narrower than laid out. A label at 10, 60 wide and wanting 90, with a neighbour at 80,
    // gets 80 - 10 - 2 = 68.
    geometry.setWidth(std::max(geometry.width(), std::min(wanted, limit)));
    label->setGeometry(geometry);
  }
}

}  // namespace

DialogBaseUnits MeasureDialogFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Adding half of 52 rounds the average to the nearest pixel: 390 gives 8, 389 gives 7.
  return {(width + 26) / 52, metrics.height()};
}

QRect MapDialogRect(const QRect& units, DialogBaseUnits base) {
  return QRect(Scale(units.x(), base.x, 4), Scale(units.y(), base.y, 8),
               Scale(units.width(), base.x, 4), Scale(units.height(), base.y, 8));
}

std::vector<QWidget*> BuildDialog(QDialog& dialog, const DialogTemplate& templ, const QIcon& icon) {
  const DialogBaseUnits base = MeasureDialogFont(QApplication::font());
  dialog.setWindowTitle(QString::fromUtf8(templ.caption));
  // The template's own x and y are not used. At base units of 7 by 15, 230 by 255 becomes 403 by
  // 478 pixels.
  dialog.setFixedSize(MapDialogRect(QRect(0, 0, templ.w, templ.h), base).size());

  std::vector<QWidget*> widgets;
  widgets.reserve(templ.items.size());
  for (const DialogItem& item : templ.items) {
    const QRect geometry = MapDialogRect(QRect(item.x, item.y, item.w, item.h), base);
    QWidget* widget = CreateItem(dialog, item, icon, geometry);
    widget->setGeometry(geometry);
    if (item.kind != ItemKind::Static && item.kind != ItemKind::Icon) {
      // Without kTabStop a control still takes focus by a click but is left out of the Tab chain.
      widget->setFocusPolicy((item.styles & kTabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
    }
    widgets.push_back(widget);
  }
  WidenLabelsToTheirText(widgets, templ);
  // A label's access key moves the focus to the control that follows it.
  for (std::size_t i = 0; i + 1 < widgets.size(); ++i) {
    const DialogItem& item = templ.items[i];
    // A kNoPrefix label gets no buddy, and QLabel shows "&" literally when it has none.
    if (item.kind != ItemKind::Static || (item.styles & kNoPrefix) != 0) continue;
    if (!QString::fromUtf8(item.text).contains(QLatin1Char('&'))) continue;
    static_cast<QLabel*>(widgets[i])->setBuddy(widgets[i + 1]);
  }
  return widgets;
}

QWidget* FindDialogItem(const std::vector<QWidget*>& items, const DialogTemplate& templ, int id) {
  // The first match wins, so an id shared by several items finds only the earliest.
  for (std::size_t i = 0; i < items.size() && i < templ.items.size(); ++i) {
    if (templ.items[i].id == id) return items[i];
  }
  return nullptr;
}

void CentreWindow(QWidget& window, const QRect& area, const QRect& bounds) {
  // move() places the frame; before the first show the frame is not known yet
  // and the window's own size stands in for it.
  QSize frame = window.frameGeometry().size();
  if (frame.width() < window.width() || frame.height() < window.height()) frame = window.size();
  QPoint topLeft = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
  if (!bounds.isEmpty()) {
    // QRect's right() is its last pixel, hence the + 1: bounds 1920 wide from 0 let a 400 wide
    // frame start at 1520 at most. The max keeps clamp's upper limit from falling below its lower
    // one, which would be undefined; a frame wider than bounds is put at their left edge.
    topLeft.setX(std::clamp(topLeft.x(), bounds.left(),
                            std::max(bounds.left(), bounds.right() + 1 - frame.width())));
    topLeft.setY(std::clamp(topLeft.y(), bounds.top(),
                            std::max(bounds.top(), bounds.bottom() + 1 - frame.height())));
  }
  window.move(topLeft);
}
