#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVariant>
#include <algorithm>

namespace {

constexpr const char* kWholeText = "wholeText";

}  // namespace

void ShowElided(QLabel& label, const QString& whole, int width) {
  const QString shown = label.fontMetrics().elidedText(whole, Qt::ElideMiddle, std::max(0, width));
  label.setProperty(kWholeText, whole);
  label.setText(shown);
  label.setToolTip(shown != whole ? whole : QString());
}

QString WholeText(const QLabel& label) {
  const QVariant whole = label.property(kWholeText);
  return whole.isValid() ? whole.toString() : label.text();
}
