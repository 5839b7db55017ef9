/*
 * Turns the text of the dialog's boxes into numbers and an encoded path, reporting no errors. Each
 * reader first cuts the text to its limit, and ReadRangeText falls back on ReadNumberText for
 * whatever it does not take as a byte size.
 */
#include "ui/number_box.h"

#include <QFile>
#include <limits>
#include <string_view>

#include "common/number_syntax.h"

namespace {

// Narrower than QChar::isSpace: a no-break space, for one, ends the number instead of being
// skipped.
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
  // "-5" gives 5, then 4294967291, which the cast turns into -5.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int64_t ReadRangeText(const QString& text, uint64_t sourceLength) {
  const QString fetched = text.left(kNumberReadLimit);
  qsizetype begin = 0;
  qsizetype end = fetched.size();
  while (begin < end && IsSpace(fetched[begin])) ++begin;
  while (end > begin && IsSpace(fetched[end - 1])) --end;
  const QString word = fetched.mid(begin, end - begin);
  // Stays true for "12" or "-12", but not for "64K", "1-2" or an empty box.
  bool plain = !word.isEmpty();
  for (qsizetype i = 0; i < word.size(); ++i) {
    const bool sign = i == 0 && (word[i] == u'+' || word[i] == u'-');
    if (!sign && (word[i] < u'0' || word[i] > u'9')) plain = false;
  }
  // For a shorter source, "3000000000" skips ReadByteSize and wraps to -1294967296.
  const bool wide = sourceLength > static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (!plain || wide) {
    // Named because the view below points into its bytes.
    const QByteArray latin = word.toLatin1();
    const std::optional<int64_t> size =
        ReadByteSize(std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())));
    if (size) return *size;
  }
  return ReadNumberText(text);
}

QByteArray ReadFileNameText(const QString& text) {
  return QFile::encodeName(text.left(kFileNameReadLimit));
}
