#pragma once

#include <QString>

class QFontMetrics;
class QLabel;

// whole, or when it is wider than width pixels, as many of its words from
// its start and its end as fit around an ellipsis in their place: a number
// is shown whole or not at all, never with digits cut off.
QString ElideBetweenWords(const QFontMetrics& metrics, const QString& whole, int width);

// Shows whole in label, cut short in the middle between words when it is
// wider than width pixels, so that neither the words at its start nor the
// numbers at its end go. A cut text has the whole one in its tip.
void ShowElided(QLabel& label, const QString& whole, int width);

// The text last given to ShowElided, whole, or the label's own text when it
// was set otherwise.
QString WholeText(const QLabel& label);
