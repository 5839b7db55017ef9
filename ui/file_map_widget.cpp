#include "ui/file_map_widget.h"

#include <sys/stat.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/grouped_digits.h"
#include "ui/background_job.h"
#include "ui/elided_label.h"

namespace {

// The map follows typing once it pauses this long.
constexpr int kRestartDelayMs = 300;
// The play head moves when the dialog's stream timer wakes, and that timer
// wakes for the head only when the line or the readout would change. The
// readout's byte changes with every byte heard, so while it shows, this is
// how often the head moves: a quarter of a second keeps it well within half
// a second of the sound and wakes the program no more than the ticks used to.
constexpr auto kHeadInterval = std::chrono::milliseconds(250);
// A timer that fires a little early still finds the head due.
constexpr auto kHeadSlack = std::chrono::milliseconds(5);
// The closest zoom: this many samples across the strip.
constexpr uint64_t kFewestBlocks = 16;
// The map reaches every byte of any file.
constexpr uint64_t kWholeFile = std::numeric_limits<uint64_t>::max();
// The marks of the sounds found, between the ruler and the strip: their
// height and the gap under them.
constexpr int kSoundMarkHeight = 3;
constexpr int kSoundMarkGap = 1;
// Pointer travel before a press becomes a drag.
constexpr int kDragPixels = 3;

struct ClassLook {
  ColumnClass kind;
  const char* name;
  QColor colour;
};

const ClassLook kLooks[] = {
    {ColumnClass::kAudio, "audio-like", QColor(0x4c, 0xaf, 0x50)},
    {ColumnClass::kConstant, "constant", QColor(0x90, 0xa4, 0xae)},
    {ColumnClass::kText, "text", QColor(0xff, 0xb3, 0x00)},
    {ColumnClass::kHighEntropy, "high entropy", QColor(0xe5, 0x39, 0x35)},
    {ColumnClass::kOther, "other", QColor(0x8d, 0x6e, 0x63)},
};

QColor ColourOf(ColumnClass kind) {
  for (const ClassLook& look : kLooks) {
    if (look.kind == kind) return look.colour;
  }
  return QColor(0xe0, 0xe0, 0xe0);
}

QString Clock(double seconds) {
  const auto hundredths = static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * 100));
  const uint64_t minutes = hundredths / 6000;
  const uint64_t rest = hundredths % 6000;
  return QStringLiteral("%1:%2.%3")
      .arg(minutes)
      .arg(rest / 100, 2, 10, QLatin1Char('0'))
      .arg(rest % 100, 2, 10, QLatin1Char('0'));
}

// Where the stream's blocks start, modulo a block: its samples are read in
// step with those from the offset box's value, wherever that is.
uint64_t PhaseOf(const MapFormat& format, int64_t offset) {
  const auto block = static_cast<uint64_t>(std::max(1, format.blockBytes()));
  return static_cast<uint64_t>(std::max<int64_t>(0, offset)) % block;
}

}  // namespace

QString GroupedNumber(uint64_t value) {
  return QString::fromStdString(GroupedDigits(value));
}

FileMapWidget::FileMapWidget(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  setAccessibleName(QStringLiteral("File map"));
  // Every pixel is painted here (paintEvent fills what the strip leaves with
  // the window's colour), so the dialog beneath is not painted first each
  // time the play head moves.
  setAttribute(Qt::WA_OpaquePaintEvent);

  caption_ = new QLabel(this);
  caption_->setTextFormat(Qt::PlainText);
  readout_ = new QLabel(this);
  readout_->setTextFormat(Qt::PlainText);
  // Never selectable: it shows only while the stream moves it, and a
  // selectable label costs twice a plain one to lay out and paint.
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Opaque, so that its text changing while a stream plays repaints the
  // label alone and not the map under it.
  readout_->setAutoFillBackground(true);
  selectionLabel_ = new QLabel(this);
  selectionLabel_->setTextFormat(Qt::PlainText);
  selectionLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The pointer's byte, time and class as it moves.
  setMouseTracking(true);

  scrollBar_ = new QScrollBar(Qt::Horizontal, this);
  scrollBar_->setAccessibleName(QStringLiteral("File map view"));
  // The map takes the keys; the bar is for the pointer.
  scrollBar_->setFocusPolicy(Qt::NoFocus);
  scrollBar_->hide();
  connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (!syncingScrollBar_) PanTo(static_cast<uint64_t>(value) * ScrollUnit());
  });

  job_ = new BackgroundJob(this);

  restartTimer_ = new QTimer(this);
  restartTimer_->setSingleShot(true);
  restartTimer_->setInterval(kRestartDelayMs);
  connect(restartTimer_, &QTimer::timeout, this, &FileMapWidget::Restart);
  // The resizes of one drag that arrive together make one new pass.
  refitTimer_ = new QTimer(this);
  refitTimer_->setSingleShot(true);
  refitTimer_->setInterval(0);
  connect(refitTimer_, &QTimer::timeout, this, &FileMapWidget::Refit);

  listenFromHere_ = new QAction(QStringLiteral("Listen from &here"), this);
  listenFromHere_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  listenFromHere_->setShortcutContext(Qt::WindowShortcut);
  connect(listenFromHere_, &QAction::triggered, this, &FileMapWidget::ListenFromHereRequested);
  addAction(listenFromHere_);

  UpdateLabels();
}

FileMapWidget::~FileMapWidget() {
  // Before the members the workers' results would land in go.
  job_->Shutdown();
}

bool FileMapWidget::Computing() const {
  return job_->Running() && !picture_.complete;
}

void FileMapWidget::SetSource(const QByteArray& path) {
  if (haveSource_ && path == path_) return;
  path_ = path;
  haveSource_ = true;
  // The last stream's position belongs to its own file, not to this one.
  if (path_ != followedPath_ && playHead_) {
    playHead_.reset();
    lineByte_.reset();
    UpdateReadout();
    update();
  }
  viewBegin_ = 0;
  viewLength_ = 0;
  marker_.reset();
  SyncScrollBar();
  ScheduleRestart();
}

FileMapWidget::SourceStamp FileMapWidget::StampOf(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return {};
  return {static_cast<int64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void FileMapWidget::RecheckSource() {
  if (!haveSource_ || StampOf(path_) == passStamp_) return;
  ScheduleRestart();
}

void FileMapWidget::SetFormat(const MapFormat& format) {
  MapFormat next = format;
  next.phase = PhaseOf(format, selectionOffset_);
  if (next.layout == format_.layout && next.channels == format_.channels &&
      next.phase == format_.phase) {
    return;
  }
  format_ = next;
  ScheduleRestart();
}

void FileMapWidget::SetSelection(int64_t offset, int64_t count) {
  const bool moved = offset != selectionOffset_ || count != selectionCount_;
  selectionOffset_ = offset;
  selectionCount_ = count;
  if (moved && reach_ != 0) {
    const ByteRange range = ClampToSource(offset, count, static_cast<int64_t>(reach_));
    EnsureVisible(static_cast<uint64_t>(range.offset),
                  static_cast<uint64_t>(range.offset + range.count));
  }
  // The selection line follows every drag and every typed box.
  if (moved) UpdateLabels();
  // Another offset of the same phase reads the same samples: no new map.
  const uint64_t phase = PhaseOf(format_, offset);
  if (phase != format_.phase) {
    format_.phase = phase;
    ScheduleRestart();
  }
  update();
}

void FileMapWidget::SetRate(int32_t samplesPerSecond) {
  if (samplesPerSecond == rate_) return;
  rate_ = samplesPerSecond;
  UpdateLabels();
  update();
}

void FileMapWidget::SetRulerInTime(bool inTime) {
  rulerInTime_ = inTime;
  update();
}

uint64_t FileMapWidget::BytesPerSecond() const {
  if (rate_ <= 0 || !MapFormatUsable(format_)) return 0;
  return static_cast<uint64_t>(rate_) * BlockBytes();
}

int FileMapWidget::ColumnAt(int x) const {
  const QRect strip = StripRect();
  const int columns = static_cast<int>(picture_.columns.size());
  if (columns == 0 || strip.width() <= 0) return -1;
  return std::clamp((x - strip.left()) * columns / strip.width(), 0, columns - 1);
}

QString FileMapWidget::PointerReadout(int x) const {
  if (picture_.length == 0) return {};
  const uint64_t byte = ByteAt(x);
  QString text = QStringLiteral("byte %1 (0x%2)")
                     .arg(GroupedNumber(byte), QString::number(byte, 16).toUpper());
  if (const uint64_t perSecond = BytesPerSecond(); perSecond != 0) {
    text += QStringLiteral(" \u00b7 %1")
                .arg(Clock(static_cast<double>(byte) / static_cast<double>(perSecond)));
  }
  const int column = ColumnAt(x);
  if (column >= 0) {
    for (const ClassLook& look : kLooks) {
      if (look.kind == picture_.columns[static_cast<std::size_t>(column)].kind) {
        text += QStringLiteral(" \u00b7 %1").arg(QString::fromLatin1(look.name));
      }
    }
  }
  return text;
}

QString FileMapWidget::ShownCaption() const {
  if (picture_.length != 0) {
    if (pointerX_) return PointerReadout(*pointerX_);
    if (marker_ && hasFocus()) return QStringLiteral("marker ") + PointerReadout(XOf(*marker_));
  }
  return Caption();
}

QString FileMapWidget::SelectionText() const {
  if (reach_ == 0) return {};
  const ByteRange range =
      ClampToSource(selectionOffset_, selectionCount_, static_cast<int64_t>(reach_));
  QString text = (range.count == 1 ? QStringLiteral("selection %1 byte")
                                   : QStringLiteral("selection %1 bytes"))
                     .arg(GroupedNumber(static_cast<uint64_t>(range.count)));
  if (const uint64_t perSecond = BytesPerSecond(); perSecond != 0) {
    text += QStringLiteral(" \u00b7 %1 s")
                .arg(QString::number(
                    static_cast<double>(range.count) / static_cast<double>(perSecond), 'f', 2));
  }
  return text;
}

std::vector<FileMapWidget::RulerMark> FileMapWidget::RulerMarks() const {
  std::vector<RulerMark> marks;
  const QRect strip = StripRect();
  if (picture_.length == 0 || strip.width() <= 0) return marks;
  const uint64_t begin = picture_.begin;
  const uint64_t end = begin + picture_.length;
  const uint64_t perSecond = BytesPerSecond();
  const bool inTime = rulerInTime_ && perSecond != 0;
  // Labels at least this far apart: the widest one and a gap.
  const QString widest = inTime ? Clock(static_cast<double>(end) / static_cast<double>(perSecond))
                                : GroupedNumber(end);
  const double spacing = fontMetrics().horizontalAdvance(widest) + 12.0;
  const double perPixel = static_cast<double>(picture_.length) / strip.width();
  const double wanted = perPixel * spacing / (inTime ? static_cast<double>(perSecond) : 1.0);
  // 1, 2 or 5 times a power of ten (of bytes, or of seconds).
  double step = std::pow(10.0, std::floor(std::log10(std::max(wanted, 1e-9))));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (step * factor >= wanted) {
      step *= factor;
      break;
    }
  }
  if (!inTime) step = std::max(1.0, std::ceil(step));
  const double unit = inTime ? static_cast<double>(perSecond) : 1.0;
  const auto first = static_cast<uint64_t>(std::ceil(static_cast<double>(begin) / unit / step));
  for (uint64_t i = first;; ++i) {
    const double at = static_cast<double>(i) * step * unit;
    const auto byte = static_cast<uint64_t>(std::llround(at));
    if (byte >= end || marks.size() > 1000) break;
    RulerMark mark;
    mark.byte = byte;
    mark.x = XOf(byte);
    mark.label = inTime ? Clock(static_cast<double>(i) * step) : GroupedNumber(byte);
    marks.push_back(mark);
  }
  return marks;
}

std::optional<std::pair<uint64_t, uint64_t>> FileMapWidget::SoundAround(uint64_t byte) const {
  const int columns = static_cast<int>(picture_.columns.size());
  if (columns == 0 || picture_.length == 0 || byte < picture_.begin) return std::nullopt;
  if (!picture_.sounds.empty()) {
    for (const SoundRegion& sound : picture_.sounds) {
      if (byte >= sound.offset && byte < sound.offset + sound.count) {
        return std::pair{sound.offset, sound.offset + sound.count};
      }
    }
    return std::nullopt;
  }
  const auto at = static_cast<int>(std::min<uint64_t>(
      static_cast<uint64_t>(columns - 1),
      (byte - picture_.begin) * static_cast<uint64_t>(columns) / picture_.length));
  auto audio = [&](int i) {
    return picture_.columns[static_cast<std::size_t>(i)].kind == ColumnClass::kAudio;
  };
  if (!audio(at)) return std::nullopt;
  int first = at;
  int last = at;
  while (first > 0 && audio(first - 1)) --first;
  while (last + 1 < columns && audio(last + 1)) ++last;
  const auto startOf = [&](int i) {
    return picture_.begin +
           picture_.length * static_cast<uint64_t>(i) / static_cast<uint64_t>(columns);
  };
  const uint64_t from = AlignUp(startOf(first));
  const uint64_t to =
      AlignDown(last + 1 == columns ? picture_.begin + picture_.length : startOf(last + 1));
  if (to <= from) return std::nullopt;
  return std::pair{from, to};
}

bool FileMapWidget::JumpToSound(int direction) {
  const int columns = static_cast<int>(picture_.columns.size());
  if (columns == 0 || picture_.length == 0) return false;
  const uint64_t from = marker_.value_or(picture_.begin);
  // The scanner's sounds, in order of their offsets, once it has run: each
  // starts where its own reading does, whatever the boxes' phase.
  if (!picture_.sounds.empty()) {
    const std::vector<SoundRegion>& sounds = picture_.sounds;
    const SoundRegion* to = nullptr;
    if (direction > 0) {
      const auto next = std::upper_bound(
          sounds.begin(), sounds.end(), from,
          [](uint64_t byte, const SoundRegion& sound) { return byte < sound.offset; });
      // With no marker yet, a sound at the view's first byte is the next one.
      if (!marker_ && !sounds.empty() && sounds.front().offset == from) {
        to = &sounds.front();
      } else if (next != sounds.end()) {
        to = &*next;
      }
    } else {
      const auto after = std::lower_bound(
          sounds.begin(), sounds.end(), from,
          [](const SoundRegion& sound, uint64_t byte) { return sound.offset < byte; });
      if (after != sounds.begin()) to = &*std::prev(after);
    }
    if (to == nullptr) return false;
    marker_ = to->offset;
    EnsureVisible(to->offset, to->offset + to->count);
    Q_EMIT SoundPicked(*to);
    UpdateLabels();
    update();
    return true;
  }
  int at = static_cast<int>(std::min<uint64_t>(
      static_cast<uint64_t>(columns - 1),
      (from - std::min(from, picture_.begin)) * static_cast<uint64_t>(columns) / picture_.length));
  auto starts = [&](int i) {
    return picture_.columns[static_cast<std::size_t>(i)].kind == ColumnClass::kAudio &&
           (i == 0 ||
            picture_.columns[static_cast<std::size_t>(i - 1)].kind != ColumnClass::kAudio);
  };
  for (int i = at + direction; i >= 0 && i < columns; i += direction) {
    if (!starts(i)) continue;
    const uint64_t start = picture_.begin + picture_.length * static_cast<uint64_t>(i) /
                                                static_cast<uint64_t>(columns);
    marker_ = AlignUp(start);
    Q_EMIT OffsetPicked(static_cast<qint64>(*marker_));
    UpdateLabels();
    update();
    return true;
  }
  return false;
}

void FileMapWidget::CopyOffset(uint64_t byte) {
  QGuiApplication::clipboard()->setText(QString::number(byte));
}

void FileMapWidget::ScheduleRestart() {
  // The running pass is for bytes nobody looks at any more; it ends on its
  // own, unwaited for.
  job_->Cancel();
  ++generation_;
  restartTimer_->start();
  UpdateLabels();
}

void FileMapWidget::Restart() {
  picture_ = FileMapPicture{};
  Refit();
}

void FileMapWidget::Refit() {
  restartTimer_->stop();
  refitTimer_->stop();
  job_->Cancel();
  const uint64_t generation = ++generation_;
  if (!haveSource_) return;
  passColumns_ = Columns();
  passStamp_ = StampOf(path_);
  job_->Start([this, generation, path = QFile::decodeName(path_).toStdString(), begin = viewBegin_,
               length = viewLength_, columns = passColumns_,
               format = format_](const BackgroundJob::Context& job) {
    // 0 workers: as many as the analysis gives a map beside a playing sound.
    MapFileView(path, begin, length, columns, format, 0, kWholeFile, job.stop(),
                [this, generation, &job](const FileMapUpdate& update) {
                  job.Post([this, generation, update] { Apply(generation, update); });
                });
  });
  UpdateLabels();
}

void FileMapWidget::Apply(uint64_t generation, const FileMapUpdate& result) {
  if (generation != generation_) return;
  reason_ = QString::fromStdString(result.reason);
  fileSize_ = result.fileSize;
  reach_ = fileSize_;
  picture_ = result.picture;
  if (!reason_.isEmpty()) reach_ = 0;
  SyncScrollBar();
  UpdateLabels();
  update();
  Q_EMIT PictureChanged();
}

int FileMapWidget::Columns() const {
  int columns = std::max(1, StripRect().width());
  const uint64_t length = viewLength_ != 0 ? viewLength_ : reach_;
  if (length != 0) {
    const uint64_t blocks = std::max<uint64_t>(1, length / BlockBytes());
    columns = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(columns), blocks));
  }
  return columns;
}

uint64_t FileMapWidget::BlockBytes() const {
  return static_cast<uint64_t>(std::max(1, format_.blockBytes()));
}

// Whole blocks count from the offset box's value (the map's phase), as the
// stream reads them, not from the file's first byte.
uint64_t FileMapWidget::AlignDown(uint64_t byte) const {
  const uint64_t phase = format_.phase;
  if (byte < phase) return phase;
  return phase + (byte - phase) / BlockBytes() * BlockBytes();
}

uint64_t FileMapWidget::AlignUp(uint64_t byte) const {
  const uint64_t down = AlignDown(byte);
  return down >= byte ? down : down + BlockBytes();
}

// From the top: the ruler, the strip, the legend, then the caption's row.
QRect FileMapWidget::RulerRect() const {
  return QRect(0, 0, width(), fontMetrics().height());
}

// The scroll bar, while zoomed in, between the strip and the legend.
QRect FileMapWidget::StripRect() const {
  const int line = fontMetrics().height();
  const int marks = kSoundMarkHeight + kSoundMarkGap;
  const int bar = !scrollBar_->isHidden() ? scrollBar_->sizeHint().height() : 0;
  return QRect(0, line + marks, width(), std::max(8, height() - 3 * line - 4 - marks - bar));
}

int FileMapWidget::LegendTop() const {
  const int below = StripRect().bottom() + 2;
  return !scrollBar_->isHidden() ? below + scrollBar_->sizeHint().height() : below;
}

// The view, as the worker clips it to the file: it stays while a new picture
// is computed, when the picture is empty.
uint64_t FileMapWidget::ShownBegin() const {
  return reach_ != 0 ? std::min(viewBegin_, reach_) : picture_.begin;
}

uint64_t FileMapWidget::ShownLength() const {
  if (reach_ == 0) return picture_.length;
  const uint64_t length = viewLength_ != 0 ? viewLength_ : reach_;
  return std::min(length, reach_ - ShownBegin());
}

uint64_t FileMapWidget::ByteAt(int x) const {
  const QRect strip = StripRect();
  const uint64_t begin = ShownBegin();
  const uint64_t length = ShownLength();
  if (length == 0 || strip.width() <= 0) return 0;
  const double share = std::clamp(static_cast<double>(x - strip.left()) / strip.width(), 0.0, 1.0);
  uint64_t byte = begin + static_cast<uint64_t>(share * static_cast<double>(length));
  byte = std::min(byte, begin + length - 1);
  return std::max(AlignDown(byte), AlignUp(begin));
}

int FileMapWidget::XOf(uint64_t byte) const {
  const QRect strip = StripRect();
  if (picture_.length == 0) return strip.left();
  const double share = (static_cast<double>(byte) - static_cast<double>(picture_.begin)) /
                       static_cast<double>(picture_.length);
  return strip.left() + static_cast<int>(std::floor(share * strip.width()));
}

void FileMapWidget::Zoom(double factor, uint64_t aroundByte) {
  if (reach_ == 0) return;
  const uint64_t length = viewLength_ != 0 ? viewLength_ : reach_;
  const uint64_t fewest = std::min(reach_, kFewestBlocks * BlockBytes());
  auto wanted = static_cast<uint64_t>(std::llround(static_cast<double>(length) * factor));
  wanted = std::clamp(wanted, fewest, reach_);
  if (wanted == length) return;
  // The byte under the pointer stays where it is.
  const double share = length != 0
                           ? static_cast<double>(aroundByte - std::min(aroundByte, viewBegin_)) /
                                 static_cast<double>(length)
                           : 0.0;
  const auto before = static_cast<uint64_t>(share * static_cast<double>(wanted));
  uint64_t begin = aroundByte > before ? aroundByte - before : 0;
  begin = std::min(AlignDown(begin), reach_ - wanted);
  viewBegin_ = AlignDown(begin);
  viewLength_ = wanted == reach_ ? 0 : wanted;
  if (viewLength_ == 0) viewBegin_ = 0;
  SyncScrollBar();
  Restart();
}

void FileMapWidget::ShowAll() {
  if (viewLength_ == 0 && viewBegin_ == 0) return;
  viewBegin_ = 0;
  viewLength_ = 0;
  SyncScrollBar();
  Restart();
}

void FileMapWidget::ZoomToSelection() {
  if (reach_ == 0) return;
  const ByteRange range =
      ClampToSource(selectionOffset_, selectionCount_, static_cast<int64_t>(reach_));
  const auto from = static_cast<uint64_t>(range.offset);
  const auto count = static_cast<uint64_t>(range.count);
  if (count == 0) return;
  const uint64_t fewest = std::min(reach_, kFewestBlocks * BlockBytes());
  // An eighth of the selection's length either side.
  const uint64_t wanted = std::clamp(count + count / 4, fewest, reach_);
  const uint64_t before = (wanted - std::min(wanted, count)) / 2;
  uint64_t begin = from > before ? from - before : 0;
  begin = AlignDown(std::min(begin, reach_ - wanted));
  viewBegin_ = wanted == reach_ ? 0 : begin;
  viewLength_ = wanted == reach_ ? 0 : wanted;
  SyncScrollBar();
  Restart();
}

void FileMapWidget::PanTo(uint64_t begin) {
  if (!Zoomed()) return;
  const uint64_t length = std::min(viewLength_, reach_);
  begin = AlignDown(std::min(begin, reach_ - length));
  if (begin == viewBegin_) return;
  viewBegin_ = begin;
  SyncScrollBar();
  // The old picture stays on show until the new one comes: a drag of the bar
  // moves many steps, and an empty strip at each would flicker.
  if (!restartTimer_->isActive()) refitTimer_->start();
}

void FileMapWidget::EnsureVisible(uint64_t from, uint64_t to) {
  if (!Zoomed()) return;
  if (from >= viewBegin_ && from < viewBegin_ + viewLength_) return;
  // A stretch that fits is centred; a longer one starts an eighth in.
  const uint64_t length = to > from ? to - from : 1;
  const uint64_t before = length < viewLength_ ? (viewLength_ - length) / 2 : viewLength_ / 8;
  PanTo(from > before ? from - before : 0);
}

uint64_t FileMapWidget::ScrollUnit() const {
  constexpr uint64_t kSteps = uint64_t{1} << 30;
  const uint64_t block = BlockBytes();
  const uint64_t unit = std::max<uint64_t>(1, (reach_ + kSteps - 1) / kSteps);
  return (unit + block - 1) / block * block;
}

void FileMapWidget::SyncScrollBar() {
  const bool zoomed = Zoomed();
  syncingScrollBar_ = true;
  if (zoomed) {
    const uint64_t unit = ScrollUnit();
    const uint64_t page = std::max<uint64_t>(1, viewLength_ / unit);
    scrollBar_->setRange(0, static_cast<int>((reach_ - std::min(reach_, viewLength_)) / unit));
    scrollBar_->setPageStep(static_cast<int>(page));
    scrollBar_->setSingleStep(static_cast<int>(std::max<uint64_t>(1, page / 10)));
    scrollBar_->setValue(static_cast<int>(viewBegin_ / unit));
  }
  syncingScrollBar_ = false;
  if (zoomed != scrollBar_->isHidden()) return;
  scrollBar_->setVisible(zoomed);
  LayOutLabels();
  update();
}

void FileMapWidget::Follow(std::function<std::optional<PlayHeadSample>()> query) {
  query_ = std::move(query);
  followedPath_ = path_;
  PollPlayHead(true);
}

void FileMapWidget::AdvancePlayHead() {
  if (following_) PollPlayHead(false);
}

std::optional<PlayHeadSample> FileMapWidget::CurrentPlayHead() {
  if (following_) PollPlayHead(true);
  return playHead_;
}

void FileMapWidget::PollPlayHead(bool exact) {
  std::optional<PlayHeadSample> now = query_ ? query_() : std::nullopt;
  const bool wasFollowing = following_;
  following_ = now.has_value() && !now->over;
  // While another file is mapped the stream's position has no place here.
  if (path_ != followedPath_) now.reset();
  // Once the stream is over, the line stays at the last position it reached
  // (Listen from here starts there); the readout goes, and says it once.
  if (now) playHead_ = now;
  if (wasFollowing && !following_ && playHead_) {
    UpdateReadout();
    emit PlayHeadStopped(LastPosition());
  }
  const bool settle = exact || !following_;
  const auto moment = std::chrono::steady_clock::now();
  if (!settle && moment - movedAt_ < kHeadInterval - kHeadSlack) return;
  movedAt_ = moment;
  UpdateReadout();
  if (!playHead_ || picture_.length == 0) return;
  // A head that runs out of the view takes the view along, a page at a time.
  if (following_ && Zoomed() &&
      (playHead_->byte < viewBegin_ || playHead_->byte >= viewBegin_ + viewLength_)) {
    lineByte_ = playHead_->byte;
    PanTo(playHead_->byte - std::min(playHead_->byte, viewLength_ / 8));
    update();
    return;
  }
  // Repaint only the slices under the old and the new line, not the map.
  const int after = XOf(playHead_->byte);
  const std::optional<int> before = lineByte_ ? std::optional<int>(XOf(*lineByte_)) : std::nullopt;
  lineByte_ = playHead_->byte;
  if (before == after) return;
  // The strip's height only: the legend and the labels below stay as they are.
  constexpr int kSlice = 3;
  const QRect strip = StripRect();
  if (before) update(QRect(*before - kSlice, strip.top(), 2 * kSlice + 1, strip.height()));
  update(QRect(after - kSlice, strip.top(), 2 * kSlice + 1, strip.height()));
}

std::optional<std::chrono::milliseconds> FileMapWidget::NextPlayHeadChange() const {
  using std::chrono::milliseconds;
  if (!following_ || !playHead_ || path_ != followedPath_ || !isVisible() ||
      playHead_->bytesPerSecond == 0) {
    return std::nullopt;
  }
  const auto since = std::chrono::steady_clock::now() - movedAt_;
  const milliseconds paced = since >= kHeadInterval
                                 ? milliseconds(0)
                                 : std::chrono::ceil<milliseconds>(kHeadInterval - since);
  if (readout_->isVisible()) return paced;
  // The line alone: when the head reaches the next column.
  const QRect strip = StripRect();
  if (picture_.length == 0 || strip.width() <= 0) return std::nullopt;
  const int column = XOf(lineByte_.value_or(playHead_->byte)) - strip.left() + 1;
  const double next = static_cast<double>(picture_.begin) +
                      static_cast<double>(column) * static_cast<double>(picture_.length) /
                          static_cast<double>(strip.width());
  const double bytes = std::max(0.0, next - static_cast<double>(playHead_->byte));
  const auto toColumn = milliseconds(static_cast<int64_t>(
      std::ceil(bytes * 1000.0 / static_cast<double>(playHead_->bytesPerSecond))));
  return std::max(paced, toColumn);
}

QString FileMapWidget::Readout() const {
  return following_ ? LastPosition() : QString();
}

QString FileMapWidget::LastPosition() const {
  if (!playHead_) return {};
  const PlayHeadSample& head = *playHead_;
  const double rate = head.bytesPerSecond != 0 ? static_cast<double>(head.bytesPerSecond) : 1.0;
  const uint64_t into = head.byte > head.start ? head.byte - head.start : 0;
  return QStringLiteral("byte %1 \u00b7 %2 of %3")
      .arg(GroupedNumber(head.byte), Clock(static_cast<double>(into) / rate),
           Clock(static_cast<double>(head.count) / rate));
}

QString FileMapWidget::Caption() const {
  if (!haveSource_) return {};
  if (!reason_.isEmpty()) return QStringLiteral("Cannot read the file: %1").arg(reason_);
  if (!MapFormatUsable(format_))
    return QStringLiteral("No map: the format boxes give no sample format");
  if (picture_.columns.empty() && !picture_.complete) return QStringLiteral("Mapping...");
  if (fileSize_ == 0) return QStringLiteral("The file is empty");
  QString text;
  const uint64_t last = picture_.begin + picture_.length - 1;
  if (viewLength_ == 0) {
    text = (fileSize_ == 1 ? QStringLiteral("all %1 byte") : QStringLiteral("all %1 bytes"))
               .arg(GroupedNumber(fileSize_));
  } else {
    text = QStringLiteral("bytes %1 to %2 of %3")
               .arg(GroupedNumber(picture_.begin), GroupedNumber(last), GroupedNumber(fileSize_));
  }
  if (!picture_.complete && !picture_.columns.empty()) {
    text += QStringLiteral(" \u00b7 mapping %1 %")
                .arg(picture_.refined * 100 / static_cast<int>(picture_.columns.size()));
  }
  return text;
}

void FileMapWidget::UpdateLabels() {
  readout_->setText(Readout());
  LayOutLabels();
}

// Laid out again only when the text's length changes: measuring the text
// costs about as much as drawing it.
void FileMapWidget::UpdateReadout() {
  const QString text = Readout();
  if (text == readout_->text()) return;
  const bool relayout = text.size() != readout_->text().size();
  readout_->setText(text);
  if (relayout) LayOutLabels();
}

void FileMapWidget::resizeEvent(QResizeEvent* /*event*/) {
  LayOutLabels();
  // A pass that is still to come takes the new width anyway.
  if (haveSource_ && !restartTimer_->isActive() && Columns() != passColumns_) {
    refitTimer_->start();
  }
}

// Caption, selection and play-head readout share the bottom row, each in a
// place of its own: the readout takes what its text needs at the right, the
// selection what its text needs before it, the caption the rest, cut short
// in the middle with an ellipsis when that is not enough.
void FileMapWidget::LayOutLabels() {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const QRect strip = StripRect();
  scrollBar_->setGeometry(0, strip.bottom() + 2, width(), scrollBar_->sizeHint().height());
  const int top = LegendTop() + line;
  auto needs = [&](const QString& text, int room) {
    return text.isEmpty() ? 0 : std::min(room, metrics.horizontalAdvance(text) + 8);
  };
  const int readoutWidth = needs(readout_->text(), width());
  const QString selection = SelectionText();
  const int selectionWidth = needs(selection, width() - readoutWidth);
  const int captionWidth = std::max(0, width() - readoutWidth - selectionWidth);
  // Cut in the middle between words, so that neither the words nor a
  // number's digits go; the whole text is in the tip.
  ShowElided(*caption_, ShownCaption(), captionWidth);
  ShowElided(*selectionLabel_, selection, selectionWidth - 8);
  caption_->setGeometry(0, top, captionWidth, line);
  selectionLabel_->setGeometry(captionWidth, top, selectionWidth, line);
  readout_->setGeometry(width() - readoutWidth, top, readoutWidth, line);
}

void FileMapWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect strip = StripRect();
  const QRect dirty = event->rect();
  if (!strip.contains(dirty)) painter.fillRect(dirty, palette().window());
  painter.fillRect(strip.intersected(dirty), palette().base());

  // While a stream plays only a few pixels under the play head are dirty,
  // many times a second: the columns outside them are not drawn at all.
  const int columns = static_cast<int>(picture_.columns.size());
  const double middle = strip.top() + strip.height() / 2.0;
  const double half = strip.height() / 2.0 - 1;
  const int width = std::max(1, strip.width());
  const bool stripDirty = dirty.intersects(strip);
  const int first = std::clamp((dirty.left() - strip.left()) * columns / width - 1, 0, columns);
  const int last =
      !stripDirty
          ? first
          : std::clamp((dirty.right() + 1 - strip.left()) * columns / width + 1, 0, columns);
  for (int i = first; i < last; ++i) {
    const MapColumn& column = picture_.columns[i];
    const int x0 = strip.left() + i * strip.width() / columns;
    const int x1 = std::max(x0 + 1, strip.left() + (i + 1) * strip.width() / columns);
    QColor colour = ColourOf(column.kind);
    QColor light = colour;
    light.setAlpha(column.exact ? 90 : 50);
    painter.fillRect(QRect(x0, strip.top(), x1 - x0, strip.height()), light);
    const int top = static_cast<int>(std::floor(middle - column.max * half));
    const int bottom = static_cast<int>(std::ceil(middle - column.min * half));
    painter.fillRect(QRect(x0, top, x1 - x0, std::max(1, bottom - top)), colour.darker(130));
  }

  // The selection as Listen would clamp it, if it falls within the view.
  if (reach_ != 0 && picture_.length != 0) {
    const ByteRange range =
        ClampToSource(selectionOffset_, selectionCount_, static_cast<int64_t>(reach_));
    const int x0 = std::max(strip.left(), XOf(static_cast<uint64_t>(range.offset)));
    const int x1 =
        std::min(strip.right() + 1, XOf(static_cast<uint64_t>(range.offset + range.count)));
    // A frame with a band along its top and bottom edges: the classes'
    // colours inside stay as the legend shows them.
    if (x1 >= x0) {
      const QColor frame = palette().highlight().color();
      const QRect band(x0, strip.top(), std::max(1, x1 - x0), strip.height());
      painter.fillRect(QRect(band.left(), band.top(), band.width(), 3), frame);
      painter.fillRect(QRect(band.left(), band.bottom() - 2, band.width(), 3), frame);
      painter.setPen(QPen(frame, 1));
      painter.drawRect(band.adjusted(0, 0, -1, -1));
    }
  }

  if (marker_ && picture_.length != 0) {
    painter.setPen(QPen(palette().text().color(), 1, Qt::DashLine));
    const int x = XOf(*marker_);
    painter.drawLine(x, strip.top(), x, strip.bottom());
  }
  if (playHead_ && picture_.length != 0) {
    // Where the line was last placed: the head may have moved on since
    // without its repaint being due yet.
    painter.setPen(QPen(QColor(0xd0, 0x00, 0x60), 2));
    const int x = XOf(lineByte_.value_or(playHead_->byte));
    painter.drawLine(x, strip.top(), x, strip.bottom());
  }

  // The sounds the scanner found, in whatever reading, as marks between the
  // ruler and the strip; one too short for a pixel still shows.
  if (picture_.length != 0 && dirty.top() < strip.top()) {
    const QColor mark = ColourOf(ColumnClass::kAudio).darker(130);
    const uint64_t shownEnd = picture_.begin + picture_.length;
    for (const SoundRegion& sound : picture_.sounds) {
      if (sound.offset + sound.count <= picture_.begin || sound.offset >= shownEnd) continue;
      const int x0 = std::max(strip.left(), XOf(std::max(sound.offset, picture_.begin)));
      const int x1 =
          std::min(strip.right() + 1, XOf(std::min(sound.offset + sound.count, shownEnd)));
      painter.fillRect(QRect(x0, strip.top() - kSoundMarkGap - kSoundMarkHeight,
                             std::max(1, x1 - x0), kSoundMarkHeight),
                       mark);
    }
  }

  // Refinement progress, a thin bar along the top.
  if (!picture_.complete && columns > 0) {
    painter.fillRect(
        QRect(strip.left(), strip.top(), strip.width() * picture_.refined / columns, 2),
        palette().highlight());
  }
  // In the text's colour, inside the edge: a selection of the whole view
  // frames the strip in the highlight's colour, which hid a mark in that
  // colour on the edge.
  if (hasFocus()) {
    painter.setPen(QPen(palette().windowText().color(), 1, Qt::DotLine));
    painter.drawRect(strip.adjusted(1, 1, -2, -2));
  }

  // The ruler, over the strip.
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  if (dirty.intersects(RulerRect())) {
    painter.setPen(palette().windowText().color());
    for (const RulerMark& mark : RulerMarks()) {
      painter.drawLine(mark.x, line - 4, mark.x, line - 1);
      // A label that would be cut at the right edge is left out; its mark stays.
      if (mark.x + 2 + metrics.horizontalAdvance(mark.label) > this->width()) continue;
      painter.drawText(QRect(mark.x + 2, 0, metrics.horizontalAdvance(mark.label) + 2, line - 2),
                       Qt::AlignLeft | Qt::AlignVCenter, mark.label);
    }
  }

  // The legend, under the strip.
  int x = 0;
  const int y = LegendTop();
  if (!dirty.intersects(QRect(0, y, this->width(), line))) return;
  painter.setPen(palette().windowText().color());
  for (const ClassLook& look : kLooks) {
    const QString name = QString::fromLatin1(look.name);
    painter.fillRect(QRect(x, y + line / 4, line / 2, line / 2), look.colour);
    x += line / 2 + 3;
    painter.drawText(QRect(x, y, metrics.horizontalAdvance(name) + 1, line), Qt::AlignVCenter,
                     name);
    x += metrics.horizontalAdvance(name) + line / 2 + 4;
  }
}

void FileMapWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || picture_.length == 0) {
    QWidget::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  dragFrom_ = ByteAt(event->position().toPoint().x());
  dragged_ = false;
  pressX_ = event->position().toPoint().x();
}

void FileMapWidget::mouseMoveEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  const bool over = StripRect().contains(event->position().toPoint());
  if (over || pointerX_) {
    pointerX_ = over ? std::optional<int>(x) : std::nullopt;
    LayOutLabels();
  }
  if (!dragFrom_) return;
  if (!dragged_ && std::abs(x - pressX_) < kDragPixels) return;
  dragged_ = true;
  const uint64_t to = ByteAt(x);
  const uint64_t from = std::min(*dragFrom_, to);
  const uint64_t until = std::max(*dragFrom_, to) + BlockBytes();
  const uint64_t end = std::min(until, AlignDown(picture_.begin + picture_.length));
  if (end > from) Q_EMIT RangePicked(static_cast<qint64>(from), static_cast<qint64>(end - from));
}

void FileMapWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragFrom_) return;
  if (!dragged_) {
    marker_ = *dragFrom_;
    Q_EMIT OffsetPicked(static_cast<qint64>(*dragFrom_));
    LayOutLabels();
    update();
  }
  dragFrom_.reset();
}

void FileMapWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || picture_.length == 0) return;
  const uint64_t byte = ByteAt(event->position().toPoint().x());
  marker_ = byte;
  dragFrom_.reset();
  Q_EMIT OffsetPicked(static_cast<qint64>(byte));
  Q_EMIT ListenRequested();
}

void FileMapWidget::leaveEvent(QEvent* /*event*/) {
  pointerX_.reset();
  LayOutLabels();
}

void FileMapWidget::wheelEvent(QWheelEvent* event) {
  // Sideways (or with Shift) the wheel pans, a tenth of the view a notch.
  const bool sideways = event->angleDelta().x() != 0 || (event->modifiers() & Qt::ShiftModifier);
  if (sideways && Zoomed()) {
    const int delta =
        event->angleDelta().x() != 0 ? event->angleDelta().x() : event->angleDelta().y();
    const auto shift = static_cast<int64_t>(viewLength_ / 10) * delta / 120;
    const auto begin = static_cast<int64_t>(viewBegin_) - shift;
    PanTo(static_cast<uint64_t>(std::max<int64_t>(0, begin)));
    event->accept();
    return;
  }
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0 || ShownLength() == 0) return;
  Zoom(std::pow(0.8, steps), ByteAt(event->position().toPoint().x()));
  event->accept();
}

void FileMapWidget::MoveMarker(int64_t bytes) {
  if (picture_.length == 0) return;
  // Zoomed in, the marker may leave the view: the view follows it.
  const uint64_t begin = Zoomed() ? 0 : picture_.begin;
  const uint64_t end = Zoomed() ? reach_ : picture_.begin + picture_.length;
  const uint64_t first = AlignUp(begin);
  const uint64_t last = std::max(first, AlignDown(end - 1));
  const auto at = static_cast<int64_t>(marker_.value_or(first));
  const int64_t moved =
      std::clamp<int64_t>(at + bytes, static_cast<int64_t>(first), static_cast<int64_t>(last));
  marker_ = AlignDown(static_cast<uint64_t>(moved));
  EnsureVisible(*marker_, *marker_ + 1);
  LayOutLabels();
  update();
}

void FileMapWidget::keyPressEvent(QKeyEvent* event) {
  // Around the pointer when it is over the map, else around the marker.
  uint64_t around = marker_.value_or(ShownBegin() + ShownLength() / 2);
  if (underMouse()) around = ByteAt(mapFromGlobal(QCursor::pos()).x());
  const uint64_t columnBytes =
      picture_.columns.empty()
          ? BlockBytes()
          : std::max<uint64_t>(BlockBytes(), picture_.length / picture_.columns.size() /
                                                 BlockBytes() * BlockBytes());
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
  if (event->matches(QKeySequence::Copy)) {
    if (marker_) CopyOffset(*marker_);
    event->accept();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Space:
      Q_EMIT PlayStopRequested();
      break;
    case Qt::Key_Left:
      if (control) {
        JumpToSound(-1);
        break;
      }
      MoveMarker(-static_cast<int64_t>(shift ? BlockBytes() : columnBytes));
      break;
    case Qt::Key_Right:
      if (control) {
        JumpToSound(+1);
        break;
      }
      MoveMarker(static_cast<int64_t>(shift ? BlockBytes() : columnBytes));
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      Zoom(0.5, around);
      break;
    case Qt::Key_Minus:
      Zoom(2.0, around);
      break;
    case Qt::Key_0:
      ShowAll();
      break;
    case Qt::Key_Z:
      ZoomToSelection();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (marker_) {
        // In step with the offset box, should it have changed since.
        marker_ = std::max(AlignDown(*marker_), AlignUp(picture_.begin));
        Q_EMIT OffsetPicked(static_cast<qint64>(*marker_));
        Q_EMIT ListenRequested();
      }
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void FileMapWidget::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(listenFromHere_);
  const bool mapped = picture_.length != 0;
  const uint64_t byte =
      event->reason() == QContextMenuEvent::Mouse || !marker_ ? ByteAt(event->pos().x()) : *marker_;
  QAction* copy = menu.addAction(QStringLiteral("&Copy offset %1").arg(GroupedNumber(byte)));
  copy->setEnabled(mapped);
  connect(copy, &QAction::triggered, this, [this, byte] { CopyOffset(byte); });
  const auto sound = mapped ? SoundAround(byte) : std::nullopt;
  QAction* select = menu.addAction(QStringLiteral("&Select this sound"));
  select->setEnabled(sound.has_value());
  if (sound) {
    connect(select, &QAction::triggered, this, [this, sound] {
      Q_EMIT RangePicked(static_cast<qint64>(sound->first),
                         static_cast<qint64>(sound->second - sound->first));
    });
  }
  QAction* dump = menu.addAction(QStringLiteral("&Dump selection..."));
  connect(dump, &QAction::triggered, this, &FileMapWidget::DumpSelectionRequested);
  QAction* zoom = menu.addAction(QStringLiteral("&Zoom to the selection\tZ"));
  zoom->setEnabled(mapped);
  connect(zoom, &QAction::triggered, this, &FileMapWidget::ZoomToSelection);
  menu.addSeparator();
  QAction* time = menu.addAction(QStringLiteral("Ruler in &time"));
  time->setCheckable(true);
  time->setChecked(rulerInTime_);
  connect(time, &QAction::toggled, this, &FileMapWidget::SetRulerInTime);
  menu.exec(event->globalPos());
  event->accept();
}
