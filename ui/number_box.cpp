#include "ui/number_box.h"

#include <QFile>

namespace {

bool IsSpace(QChar c) {
  switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t ReadNumberText(const QString& text) {
  const QString fetched = text.left(kNumberReadLimit);
  qsizetype i = 0;
  while (i < fetched.size() && IsSpace(fetched[i])) ++i;
  bool negative = false;
  if (i < fetched.size() && (fetched[i] == u'+' || fetched[i] == u'-')) {
    negative = fetched[i] == u'-';
    ++i;
  }
  uint32_t value = 0;  // unsigned, so that overflow wraps instead of being undefined
  for (; i < fetched.size() && fetched[i] >= u'0' && fetched[i] <= u'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(fetched[i].unicode() - u'0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

QByteArray ReadFileNameText(const QString& text) {
  return QFile::encodeName(text.left(kFileNameReadLimit));
}
