#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"
#include "source/compressed_stream.h"

// One row of the sounds found or of a guess's readings: the bytes it names,
// how they read and how sure that is, their ranked rates, and what a header
// called them.
struct FoundRow {
  uint64_t offset = 0;
  uint64_t count = 0;
  FormatGuess reading;  // with its score
  RateEstimate rates;
  // A compressed stream: its seconds and reading come from its own headers.
  std::optional<CompressedStream> stream;
  QString name;
};

// The columns, in the order they show.
enum FoundColumn : int {
  kStartColumn,
  kStartHexColumn,
  kLengthColumn,
  kSecondsColumn,
  kScoreColumn,
  kReadingColumn,
  kRatesColumn,
  kNameColumn,
  kFoundColumnCount
};

// The role under which each cell gives the value it sorts by: a number for
// the numeric columns, so that 9 comes before 10.
inline constexpr int kFoundSortRole = Qt::UserRole;

// The rows of one table, in the order they were found (file order for
// sounds, best first for readings). The seconds are at the rate given, as
// the rate box says; rows whose score is below a likely one are greyed.
class FoundRowsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit FoundRowsModel(QObject* parent = nullptr);

  void SetRows(std::vector<FoundRow> rows);
  const std::vector<FoundRow>& Rows() const { return rows_; }
  // The samples a second the seconds are given at; none when not above 0.
  void SetRate(int32_t samplesPerSecond);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::optional<double> Seconds(const FoundRow& row) const;

  std::vector<FoundRow> rows_;
  int32_t rate_ = 0;
};

// A table's view of its rows: sorted by any column on its sort role, and,
// with "likely only", without the rows that do not look like sound.
class FoundRowsFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit FoundRowsFilter(QObject* parent = nullptr);
  void SetLikelyOnly(bool likelyOnly);
  bool LikelyOnly() const { return likelyOnly_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  bool likelyOnly_ = false;
};

// "signed 16-bit big-endian, 2 channels"
QString DescribeReading(const FormatGuess& guess);

// "vorbis, 2 channels, 44,100 Hz", from a stream's own headers, ", cut off"
// when it ends early.
QString DescribeStream(const CompressedStream& stream);

// "132 sounds, 25 likely" (the likely count only when some are not), or
// with noun "readings" and so on; "1 sound".
QString CountRows(const std::vector<FoundRow>& rows, const QString& one, const QString& many);

// "22,050 Hz (a guess; also 11,025 or 44,100)": the rates of a guess or a
// sound, best first, with how sure the first is; empty when none was ranked.
QString DescribeRates(const RateEstimate& estimate);
