#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QVariant>
#include <algorithm>

namespace {

constexpr const char* kWholeText = "wholeText";

}  // namespace

QString ElideBetweenWords(const QFontMetrics& metrics, const QString& whole, int width) {
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  const QString mark(QChar(0x2026));
  const QStringList words = whole.split(QLatin1Char(' '));
  auto compose = [&](qsizetype head, qsizetype tail) {
    QStringList parts = words.mid(0, head);
    parts << mark;
    parts += words.mid(words.size() - tail);
    return parts.join(QLatin1Char(' '));
  };
  // Whole words from either end in turn, the start's first, for as long as
  // one more still fits from one end or the other.
  qsizetype head = 0;
  qsizetype tail = 0;
  while (head + tail < words.size()) {
    const bool startFirst = head <= tail;
    bool added = false;
    for (const bool atStart : {startFirst, !startFirst}) {
      const qsizetype h = head + (atStart ? 1 : 0);
      const qsizetype t = tail + (atStart ? 0 : 1);
      if (metrics.horizontalAdvance(compose(h, t)) <= width) {
        head = h;
        tail = t;
        added = true;
        break;
      }
    }
    if (!added) break;
  }
  // Not one word has room: the mark alone says that there is text, and the
  // tip holds it.
  if (head == 0 && tail == 0) return mark;
  return compose(head, tail);
}

void ShowElided(QLabel& label, const QString& whole, int width) {
  const QString shown = ElideBetweenWords(label.fontMetrics(), whole, std::max(0, width));
  label.setProperty(kWholeText, whole);
  label.setText(shown);
  label.setToolTip(shown != whole ? whole : QString());
}

QString WholeText(const QLabel& label) {
  const QVariant whole = label.property(kWholeText);
  return whole.isValid() ? whole.toString() : label.text();
}
