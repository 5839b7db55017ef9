#pragma once

#include <QByteArray>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/file_map.h"

class BackgroundJob;
class QAction;
class QLabel;
class QScrollBar;
class QTimer;

// Where a stream is: the byte at the speaker, the stream's range and its
// bytes per second, for the readout's times.
struct PlayHeadSample {
  uint64_t byte = 0;
  uint64_t start = 0;
  uint64_t count = 0;
  uint64_t bytesPerSecond = 0;
  // The stream is over; this is where it ended.
  bool over = false;
};

// The strip under the dialog's controls: a map of the file as the format
// boxes read it, the selection, a marker to point with and the play head.
// The map is computed on a worker; this widget only draws what it hands over.
class FileMapWidget : public QWidget {
  Q_OBJECT

 public:
  explicit FileMapWidget(QWidget* parent = nullptr);
  ~FileMapWidget() override;

  // What the boxes say. A change of file or format cancels the computation
  // at once and starts a new one once typing pauses.
  void SetSource(const QByteArray& path);
  // Maps the source again when it has changed on disk (its length, or when
  // it was last written) since its map began: a file truncated or grown
  // behind the dialog's back.
  void RecheckSource();
  void SetFormat(const MapFormat& format);
  // The offset and count boxes' values; framed as the source would clamp them.
  void SetSelection(int64_t offset, int64_t count);
  // The rate box's value, for times on the ruler and in the readouts.
  void SetRate(int32_t samplesPerSecond);

  // Follows the stream that query describes (nothing: it ended; the last
  // position stays on show): polls it now and at every AdvancePlayHead().
  // No timer of its own: the stream's timer drives it (see NextPlayHeadChange),
  // so at rest nothing runs.
  void Follow(std::function<std::optional<PlayHeadSample>()> query);
  void AdvancePlayHead();
  // Polls once now and gives the latest position, if any.
  std::optional<PlayHeadSample> CurrentPlayHead();
  // While following, how long until the line or the readout would next
  // change what is shown, at the pace the head moves; nothing while nothing
  // would (no stream, another file mapped, the map hidden).
  std::optional<std::chrono::milliseconds> NextPlayHeadChange() const;
  // True while the last poll found the stream playing.
  bool Following() const { return following_; }

  // Zoom: factor below 1 zooms in around byte; ShowAll() is the whole reach.
  void Zoom(double factor, uint64_t aroundByte);
  void ShowAll();
  // Zoomed in, the view moves to show [from, to), or its start when it is
  // longer than the view.
  void BringIntoView(uint64_t from, uint64_t to) { EnsureVisible(from, to); }
  // The view shows the selection whole, with a little room either side.
  void ZoomToSelection();
  // Zoomed in: the view moves to start at begin (whole blocks, within the file).
  void PanTo(uint64_t begin);
  // Shown while zoomed in; pans the view.
  QScrollBar* ScrollBar() const { return scrollBar_; }

  // For the dialog and its tests.
  const MapFormat& Format() const { return format_; }
  const FileMapPicture& Picture() const { return picture_; }
  bool Computing() const;
  // Where the map's passes run.
  BackgroundJob* Job() const { return job_; }
  uint64_t ViewBegin() const { return viewBegin_; }
  uint64_t ViewLength() const { return viewLength_; }
  uint64_t Reach() const { return reach_; }
  // The mapped file's length, once a pass has looked at it; 0 before.
  uint64_t FileSize() const { return fileSize_; }
  std::optional<uint64_t> Marker() const { return marker_; }
  QString Caption() const;
  // "byte 1,234 · 0:00.01 of 0:01.00": where the stream is, while it plays;
  // empty once it is over (see PlayHeadStopped).
  QString Readout() const;
  // The same for the last position polled, playing or not; empty with none.
  QString LastPosition() const;
  // "byte 1,234 (0x4D2) · 0:00.01 · audio-like": the byte under x (and its
  // time from the file's start at the boxes' format, and its class).
  QString PointerReadout(int x) const;
  // "selection 176,400 bytes · 1.00 s"
  QString SelectionText() const;
  // What the caption's place shows now: the byte under the pointer or the
  // marker's while there is one, else the caption.
  QString ShownCaption() const;
  // The ruler's marks: at x, the byte (or, in time, the moment) its label names.
  struct RulerMark {
    int x = 0;
    uint64_t byte = 0;
    QString label;
  };
  std::vector<RulerMark> RulerMarks() const;
  void SetRulerInTime(bool inTime);
  bool RulerInTime() const { return rulerInTime_; }
  QRect RulerRect() const;
  // The audio-like stretch (whole columns) around byte, if it is one.
  std::optional<std::pair<uint64_t, uint64_t>> SoundAround(uint64_t byte) const;
  QLabel* ReadoutLabel() const { return readout_; }
  QLabel* SelectionLabel() const { return selectionLabel_; }
  QLabel* CaptionLabel() const { return caption_; }
  QAction* ListenFromHereAction() const { return listenFromHere_; }
  // The byte under x, rounded down to a whole block of the format counted
  // from the offset box's value.
  uint64_t ByteAt(int x) const;
  int XOf(uint64_t byte) const;
  QRect StripRect() const;

 Q_SIGNALS:
  void OffsetPicked(qint64 offset);
  void RangePicked(qint64 offset, qint64 count);
  // Ctrl+Left/Right reached one of the scanner's sounds: the whole sound,
  // its reading too, is chosen.
  void SoundPicked(const SoundRegion& sound);
  void ListenRequested();
  void ListenFromHereRequested();
  // Space: Listen when nothing plays, Stop otherwise.
  void PlayStopRequested();
  // The stream followed is over: its readout is cleared, and position is
  // where it ended, as the readout said it.
  void PlayHeadStopped(const QString& position);
  void DumpSelectionRequested();
  // A new picture arrived (tests wait on it).
  void PictureChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Restart();
  // A new pass with as many columns as the strip now has pixels; the old
  // picture stays stretched across the strip until the new one arrives.
  void Refit();
  void ScheduleRestart();
  void Apply(uint64_t generation, const FileMapUpdate& update);
  void PollPlayHead(bool exact);
  void UpdateLabels();
  void UpdateReadout();
  void LayOutLabels();
  uint64_t BlockBytes() const;
  uint64_t AlignDown(uint64_t byte) const;
  uint64_t AlignUp(uint64_t byte) const;
  uint64_t ShownBegin() const;
  uint64_t ShownLength() const;
  int Columns() const;
  void MoveMarker(int64_t bytes);
  uint64_t BytesPerSecond() const;
  int ColumnAt(int x) const;
  // Moves the marker to the start of the next (+1) or previous (-1) sound
  // the scanner found, or without them audio-like stretch; false when there
  // is none.
  bool JumpToSound(int direction);
  void CopyOffset(uint64_t byte);
  // Pans, when zoomed in, so that [from, to) starts within the view.
  void EnsureVisible(uint64_t from, uint64_t to);
  bool Zoomed() const { return viewLength_ != 0 && reach_ != 0; }
  // Bytes per step of the scroll bar, whose range is an int's.
  uint64_t ScrollUnit() const;
  void SyncScrollBar();
  int LegendTop() const;

  QByteArray path_;
  MapFormat format_;
  bool haveSource_ = false;
  // The source as its map's pass found it when it began: length and the
  // time it was last written, or nothing when it had no status.
  struct SourceStamp {
    int64_t length = -1;
    int64_t written = 0;
    bool operator==(const SourceStamp&) const = default;
  };
  static SourceStamp StampOf(const QByteArray& path);
  SourceStamp passStamp_;
  int64_t selectionOffset_ = 0;
  int64_t selectionCount_ = 0;

  BackgroundJob* job_ = nullptr;
  uint64_t generation_ = 0;
  FileMapPicture picture_;
  QString reason_;
  uint64_t fileSize_ = 0;
  uint64_t reach_ = 0;
  uint64_t viewBegin_ = 0;
  uint64_t viewLength_ = 0;  // 0: the whole reach

  std::optional<uint64_t> marker_;
  std::optional<uint64_t> dragFrom_;
  bool dragged_ = false;
  int pressX_ = 0;

  std::function<std::optional<PlayHeadSample>()> query_;
  QByteArray followedPath_;  // the file of the stream followed
  std::optional<PlayHeadSample> playHead_;
  bool following_ = false;
  // The byte the line is drawn at, and when it and the readout last moved.
  std::optional<uint64_t> lineByte_;
  std::chrono::steady_clock::time_point movedAt_;

  QTimer* restartTimer_ = nullptr;
  QTimer* refitTimer_ = nullptr;
  int passColumns_ = 0;  // columns the running or last pass was asked for
  QLabel* caption_ = nullptr;
  QLabel* readout_ = nullptr;
  QLabel* selectionLabel_ = nullptr;
  int32_t rate_ = 44100;
  bool rulerInTime_ = false;
  std::optional<int> pointerX_;
  QAction* listenFromHere_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  bool syncingScrollBar_ = false;
};

// "1,234,567"
QString GroupedNumber(uint64_t value);
