#include "ui/file_map_widget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// The map follows typing once it pauses this long.
constexpr int kRestartDelayMs = 300;
// The play head moves with the stream's own ticks, which wake the program
// anyway. Each repaint costs about half a millisecond of drawing and flushing
// to the display, which would be most of what playing costs: so the line and
// the readout move together, in one repaint, at most about five times a
// second (every tick at CD rate, where ticks come four times a second; the
// margin is for timers that fire a little early).
constexpr auto kHeadInterval = std::chrono::milliseconds(200);
// The closest zoom: this many samples across the strip.
constexpr uint64_t kFewestBlocks = 16;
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

int WorkerThreads() {
  // The map shares the machine with the sound and the desktop.
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

}  // namespace

QString GroupedNumber(uint64_t value) {
  QString digits = QString::number(value);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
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
  // Selectable while it holds still (see SetReadoutSelectable).
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  restartTimer_ = new QTimer(this);
  restartTimer_->setSingleShot(true);
  restartTimer_->setInterval(kRestartDelayMs);
  connect(restartTimer_, &QTimer::timeout, this, &FileMapWidget::Restart);

  listenFromHere_ = new QAction(QStringLiteral("Listen from &here"), this);
  listenFromHere_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  listenFromHere_->setShortcutContext(Qt::WindowShortcut);
  connect(listenFromHere_, &QAction::triggered, this, &FileMapWidget::ListenFromHereRequested);
  addAction(listenFromHere_);

  UpdateLabels();
}

FileMapWidget::~FileMapWidget() = default;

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
  selectionOffset_ = offset;
  selectionCount_ = count;
  // Another offset of the same phase reads the same samples: no new map.
  const uint64_t phase = PhaseOf(format_, offset);
  if (phase != format_.phase) {
    format_.phase = phase;
    ScheduleRestart();
  }
  update();
}

void FileMapWidget::ScheduleRestart() {
  // The running pass is for bytes nobody looks at any more.
  worker_.reset();
  ++generation_;
  restartTimer_->start();
  UpdateLabels();
}

void FileMapWidget::Restart() {
  restartTimer_->stop();
  worker_.reset();
  const uint64_t generation = ++generation_;
  if (!haveSource_) return;
  picture_ = FileMapPicture{};
  const int columns = Columns();
  worker_ = std::make_unique<FileMapWorker>(
      QFile::decodeName(path_).toStdString(), viewBegin_, viewLength_, columns, format_,
      WorkerThreads(),
      [this, generation](const FileMapUpdate& update) {
        QMetaObject::invokeMethod(
            this, [this, generation, update] { Apply(generation, update); }, Qt::QueuedConnection);
      },
      kDialogReach);
  UpdateLabels();
}

void FileMapWidget::Apply(uint64_t generation, const FileMapUpdate& result) {
  if (generation != generation_) return;
  reason_ = QString::fromStdString(result.reason);
  fileSize_ = result.fileSize;
  reach_ = std::min<uint64_t>(fileSize_, kDialogReach);
  picture_ = result.picture;
  if (!reason_.isEmpty()) reach_ = 0;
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

QRect FileMapWidget::StripRect() const {
  const int line = fontMetrics().height();
  return QRect(0, 0, width(), std::max(8, height() - 2 * line - 4));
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
  Restart();
}

void FileMapWidget::ShowAll() {
  if (viewLength_ == 0 && viewBegin_ == 0) return;
  viewBegin_ = 0;
  viewLength_ = 0;
  Restart();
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
  following_ = now.has_value() && !now->over;
  SetReadoutSelectable(!following_);
  // While another file is mapped the stream's position has no place here.
  if (path_ != followedPath_) now.reset();
  // Once the stream is over, the last position it reached stays on show.
  if (now) playHead_ = now;
  const bool settle = exact || !following_;
  const auto moment = std::chrono::steady_clock::now();
  if (!settle && moment - movedAt_ < kHeadInterval) return;
  movedAt_ = moment;
  UpdateReadout();
  if (!playHead_ || picture_.length == 0) return;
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

// A selectable label keeps a text document of its own, which laying out
// again and repainting costs twice a plain label's; and a text that changes
// under the pointer cannot be selected anyway. So the readout can be selected
// and copied once the stream is over, not while it moves.
void FileMapWidget::SetReadoutSelectable(bool selectable) {
  const Qt::TextInteractionFlags flags =
      selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction;
  if (readout_->textInteractionFlags() != flags) readout_->setTextInteractionFlags(flags);
}

QString FileMapWidget::Readout() const {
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
  if (viewLength_ == 0 && fileSize_ > kDialogReach) {
    text = QStringLiteral("first %1 bytes of %2")
               .arg(GroupedNumber(kDialogReach), GroupedNumber(fileSize_));
  } else if (viewLength_ == 0) {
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
  caption_->setText(Caption());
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
}

// Caption and readout share the bottom row; the readout takes what its text
// needs, at the right, and the caption the rest.
void FileMapWidget::LayOutLabels() {
  const int line = fontMetrics().height();
  const int top = StripRect().bottom() + 2 + line;
  const QString readout = readout_->text();
  const int readoutWidth =
      readout.isEmpty() ? 0 : std::min(width(), fontMetrics().horizontalAdvance(readout) + 6);
  caption_->setGeometry(0, top, std::max(0, width() - readoutWidth), line);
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
    if (x1 >= x0) {
      QColor shade = palette().highlight().color();
      shade.setAlpha(70);
      painter.fillRect(QRect(x0, strip.top(), std::max(1, x1 - x0), strip.height()), shade);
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

  // Refinement progress, a thin bar along the top.
  if (!picture_.complete && columns > 0) {
    painter.fillRect(
        QRect(strip.left(), strip.top(), strip.width() * picture_.refined / columns, 2),
        palette().highlight());
  }
  if (hasFocus()) {
    painter.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
    painter.drawRect(strip.adjusted(0, 0, -1, -1));
  }

  // The legend, under the strip.
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  int x = 0;
  const int y = strip.bottom() + 2;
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
  if (!dragFrom_) return;
  const int x = event->position().toPoint().x();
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

void FileMapWidget::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0 || ShownLength() == 0) return;
  Zoom(std::pow(0.8, steps), ByteAt(event->position().toPoint().x()));
  event->accept();
}

void FileMapWidget::MoveMarker(int64_t bytes) {
  if (picture_.length == 0) return;
  const uint64_t first = AlignUp(picture_.begin);
  const uint64_t last = std::max(first, AlignDown(picture_.begin + picture_.length - 1));
  const auto at = static_cast<int64_t>(marker_.value_or(first));
  const int64_t moved =
      std::clamp<int64_t>(at + bytes, static_cast<int64_t>(first), static_cast<int64_t>(last));
  marker_ = AlignDown(static_cast<uint64_t>(moved));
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
  switch (event->key()) {
    case Qt::Key_Left:
      MoveMarker(-static_cast<int64_t>(shift ? BlockBytes() : columnBytes));
      break;
    case Qt::Key_Right:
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
  menu.exec(event->globalPos());
  event->accept();
}
