#pragma once

#include <QString>

class QLabel;

// Shows whole in label, cut short in the middle with an ellipsis when it is
// wider than width pixels, so that neither the words at its start nor the
// digits at its end go. A cut text has the whole one in its tip.
void ShowElided(QLabel& label, const QString& whole, int width);

// The text last given to ShowElided, whole, or the label's own text when it
// was set otherwise.
QString WholeText(const QLabel& label);
