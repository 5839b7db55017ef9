#include "ui/found_table.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <algorithm>
#include <string_view>
#include <utility>

#include "common/sample_encoding.h"

namespace {

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString Grouped(uint64_t value) {
  return QLocale(QLocale::English).toString(static_cast<qulonglong>(value));
}

}  // namespace

FoundRowsModel::FoundRowsModel(QObject* parent) : QAbstractTableModel(parent) {}

void FoundRowsModel::SetRows(std::vector<FoundRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void FoundRowsModel::SetRate(int32_t samplesPerSecond) {
  if (samplesPerSecond == rate_) return;
  rate_ = samplesPerSecond;
  if (rows_.empty()) return;
  emit dataChanged(index(0, kSecondsColumn),
                   index(static_cast<int>(rows_.size()) - 1, kSecondsColumn));
}

int FoundRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FoundRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kFoundColumnCount;
}

std::optional<double> FoundRowsModel::Seconds(const FoundRow& row) const {
  if (row.stream) return row.stream->Seconds();
  const int64_t perSecond =
      static_cast<int64_t>(rate_) * row.reading.channels * (row.reading.layout.bits / 8);
  if (rate_ <= 0 || perSecond <= 0) return std::nullopt;
  return static_cast<double>(row.count) / static_cast<double>(perSecond);
}

QVariant FoundRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const FoundRow& row = rows_[static_cast<std::size_t>(index.row())];
  // The words a narrow column may cut come whole in a tip; the numbers fit.
  const bool tip =
      role == Qt::ToolTipRole && (index.column() == kReadingColumn ||
                                  index.column() == kRatesColumn || index.column() == kNameColumn);
  const bool display = role == Qt::DisplayRole || tip;
  if (role == Qt::ForegroundRole) {
    // Low scores look unlike high ones.
    if (row.reading.score >= kLikelyAudio) return {};
    return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
  }
  if (role == Qt::TextAlignmentRole) {
    switch (index.column()) {
      case kStartColumn:
      case kLengthColumn:
      case kSecondsColumn:
      case kScoreColumn:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      default:
        return {};
    }
  }
  if (!display && role != kFoundSortRole) return {};
  switch (index.column()) {
    case kStartColumn:
    case kStartHexColumn:
      if (role == kFoundSortRole) return QVariant::fromValue<qulonglong>(row.offset);
      return index.column() == kStartColumn
                 ? Grouped(row.offset)
                 : QStringLiteral("0x") + QString::number(row.offset, 16).toUpper();
    case kLengthColumn:
      if (role == kFoundSortRole) return QVariant::fromValue<qulonglong>(row.count);
      return Grouped(row.count);
    case kSecondsColumn: {
      const std::optional<double> seconds = Seconds(row);
      if (role == kFoundSortRole) return seconds ? *seconds : -1.0;
      return seconds ? QString::number(*seconds, 'f', 2) : QString();
    }
    case kScoreColumn:
      if (role == kFoundSortRole) return row.reading.score;
      return QString::number(row.reading.score, 'f', 2);
    case kReadingColumn: {
      QString text = row.stream ? DescribeStream(*row.stream) : DescribeReading(row.reading);
      if (!row.stream && row.reading.alignment > 0) {
        text += QStringLiteral(", start +%1").arg(row.reading.alignment);
      }
      return text;
    }
    case kRatesColumn:
      // By the first rate; none ranked sorts first.
      if (role == kFoundSortRole) {
        return row.rates.rates.empty() ? 0 : row.rates.rates.front().rate;
      }
      return DescribeRates(row.rates);
    case kNameColumn:
      return row.name;
    default:
      return {};
  }
}

QVariant FoundRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  switch (section) {
    case kStartColumn:
      return QStringLiteral("Start");
    case kStartHexColumn:
      return QStringLiteral("Start (hex)");
    case kLengthColumn:
      return QStringLiteral("Bytes");
    case kSecondsColumn:
      return QStringLiteral("Seconds");
    case kScoreColumn:
      return QStringLiteral("Score");
    case kReadingColumn:
      return QStringLiteral("Reading");
    case kRatesColumn:
      return QStringLiteral("Rates");
    case kNameColumn:
      return QStringLiteral("Name");
    default:
      return {};
  }
}

FoundRowsFilter::FoundRowsFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(kFoundSortRole);
}

void FoundRowsFilter::SetLikelyOnly(bool likelyOnly) {
  if (likelyOnly == likelyOnly_) return;
  likelyOnly_ = likelyOnly;
  invalidateRowsFilter();
}

bool FoundRowsFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (!likelyOnly_) return true;
  const QModelIndex score = sourceModel()->index(sourceRow, kScoreColumn, sourceParent);
  return sourceModel()->data(score, kFoundSortRole).toDouble() >= kLikelyAudio;
}

QString DescribeReading(const FormatGuess& guess) {
  QString text = QStringLiteral("%1 %2-bit")
                     .arg(Latin1(EncodingName(guess.layout.encoding)))
                     .arg(guess.layout.bits);
  if (guess.layout.bits > 8) {
    text += guess.layout.order == ByteOrder::kBig ? QStringLiteral(" big-endian")
                                                  : QStringLiteral(" little-endian");
  }
  text += guess.channels == 1 ? QStringLiteral(", 1 channel")
                              : QStringLiteral(", %1 channels").arg(guess.channels);
  return text;
}

QString DescribeStream(const CompressedStream& stream) {
  QString text = QStringLiteral("%1, %2, %3 Hz")
                     .arg(Latin1(CodecInfo(stream.codec).name),
                          stream.channels == 1 ? QStringLiteral("1 channel")
                                               : QStringLiteral("%1 channels").arg(stream.channels),
                          Grouped(stream.rate));
  if (stream.cutOff) text += QStringLiteral(", cut off");
  return text;
}

QString CountRows(const std::vector<FoundRow>& rows, const QString& one, const QString& many) {
  QString text = rows.size() == 1 ? QStringLiteral("1 %1").arg(one)
                                  : QStringLiteral("%1 %2").arg(Grouped(rows.size()), many);
  const auto likely =
      static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const FoundRow& row) {
        return row.reading.score >= kLikelyAudio;
      }));
  if (likely != rows.size()) text += QStringLiteral(", %1 likely").arg(Grouped(likely));
  return text;
}

QString DescribeRates(const RateEstimate& estimate) {
  const std::vector<RateSuggestion>& rates = estimate.rates;
  if (rates.empty()) return {};
  const QLocale english(QLocale::English);
  QString text = QStringLiteral("%1 Hz (%2")
                     .arg(english.toString(rates.front().rate),
                          Latin1(RateConfidenceWord(estimate.confidence)));
  if (estimate.source == RateSource::kHeader) text += QStringLiteral(", from its header");
  if (estimate.source == RateSource::kNeighbours) {
    text += QStringLiteral(", as the sounds beside it");
  }
  for (std::size_t i = 1; i < rates.size(); ++i) {
    text += (i == 1 ? QStringLiteral("; also ") : QStringLiteral(" or ")) +
            english.toString(rates[i].rate);
  }
  return text + QStringLiteral(")");
}
