#pragma once

#include <QByteArray>
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/sample_encoding.h"
#include "source/compressed_stream.h"
#include "ui/analysis_runner.h"
#include "ui/command_route.h"
#include "ui/file_analyses.h"
#include "ui/found_table.h"

class BackgroundJob;
class FileMapWidget;
class QCheckBox;
class QLabel;
class QMenu;
class QTabWidget;
class QTableView;
class QTimer;

// The program's working window: file, range and format boxes, the encoding
// and byte order lists, the Listen, Stop, Browse, Dump, Exit and Guess
// buttons, Find sounds, and the tables of the sounds found and of the guessed
// readings. It keeps no values of its own; the boxes are read when a button
// is pressed.
class CRawAudioDlg : public QDialog, public CommandTarget {
  Q_OBJECT

 public:
  explicit CRawAudioDlg(QWidget* parent = nullptr);
  ~CRawAudioDlg() override;

  // OnInitDialog, centred on the screen, the modal run, then OnDestroy.
  int DoModal();

  // The file box's text when the dialog opens, instead of "data.bin".
  void SetStartFileName(const QString& path) { startFileName_ = path; }

  QWidget* GetDlgItem(int id) const;
  QString GetDlgItemText(int id) const;
  void SetDlgItemText(int id, const QString& text);

  // Stands in for the window's system menu: the dialog's context menu.
  QMenu* GetSystemMenu() const { return systemMenu_; }
  // The timer whose ticks drive the stream; null before OnInitDialog. It
  // runs only while a stream is loaded and not idle.
  const QTimer* StreamTimer() const { return streamTimer_; }
  // The map of the file below the controls.
  FileMapWidget* FileMap() const { return fileMap_; }
  // Where Guess runs.
  const AnalysisRunner* GuessRunner() const { return guessRunner_; }
  // Where Find sounds runs.
  AnalysisRunner* SoundScanner() const { return soundScanner_; }
  // Where Dump writes.
  BackgroundJob* DumpJob() const { return dumpJob_; }
  // The tables of the sounds found and of the readings, and the one shown.
  QTableView* SoundTable() const { return soundTable_; }
  QTableView* GuessTable() const { return guessTable_; }
  QTableView* ShownTable() const;
  // The count above the tables and the check box "likely only" beside it.
  QLabel* RowCount() const { return rowCount_; }
  QCheckBox* LikelyOnlyBox() const { return likelyBox_; }

  bool OnInitDialog();
  void OnSysCommand(unsigned id, intptr_t param);
  void OnPaint();
  QIcon OnQueryDragIcon() const;
  void OnListen();
  void OnStop();
  void OnBrowse();
  void OnDump();
  // Restarts the stream at the byte being heard, in the boxes' format, with
  // the same end.
  void OnListenFromHere();
  // Ranks the readings of the selected range on a worker; their table fills
  // when it is done.
  void OnGuess();
  // Puts the reading of the readings' row (in the order found, best first)
  // into the format boxes and lists (and the offset box, when its alignment
  // moves the start).
  void OnGuessChosen(int row);
  // Searches the file, or the range the offset and count boxes select, for
  // sounds on a worker; their table shows them when it is done. While it
  // runs, the button cancels it.
  void OnFindSounds();
  // Puts the sound of the row (in file order) into the range, format boxes
  // and lists; the rate box stays as it is.
  void OnSoundChosen(int row);
  // The map's next or previous sound, whole: range and reading.
  void OnMapSoundPicked(const SoundRegion& sound);
  // Writes the sounds selected in their table, when more than one is, or
  // else every sound listed, into a WAV file of its own, in a folder the
  // user picks, behind one progress box whose Cancel stops it.
  void OnExtractAll();
  // The sounds' rows that are not likely sound hidden (as at start), or
  // shown greyed.
  void SetLikelyOnly(bool likelyOnly);
  // Shows the table of the sounds found, or of the readings of the last
  // Guess: each keeps its rows while the other is shown, until the file
  // name changes.
  void ListSounds(bool sounds);
  bool ListShowsSounds() const;
  bool LikelyOnly() const { return likelyOnly_; }
  // Extract all is there while the sounds' table is shown and holds sounds.
  void OfferExtraction();
  // Puts the rate offered beside the rate box into it.
  void OnUseRate();
  void OnDestroy();
  // Files dropped on the dialog: the first one's path goes to the file box.
  void OnDropFiles(const QList<QUrl>& urls);
  void OnOK();
  void OnCancel();

  bool OnCmdMsg(unsigned id) override;

  void accept() override;
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int32_t ReadNumberBox(int id) const;
  QByteArray ReadFileNameBox() const;
  // The offset and count boxes for the file at path. wide: the values or the
  // file lie beyond the 32-bit range, which only the 64-bit opens reach.
  struct SourceRange {
    int64_t offset = 0;
    int64_t count = 0;
    bool wide = false;
  };
  SourceRange ReadRangeBoxes(const QByteArray& path) const;
  void ShowSelectionOnMap();
  void ShowSystemMenu(const QPoint& globalPos);
  void CreateFileMap();
  // What the window has beyond its first size: the width to the file box,
  // the status line and the list, with the buttons keeping to the right
  // edge; the height to the list and the map, in the proportion they open
  // with. The offset and count boxes hold 13 digits at every size.
  void LayOutGrowingItems();
  // Gives the labels on a range box's row the room the box leaves them,
  // wrapped onto more lines where one is too short.
  void FitLabelsBeside(std::size_t box);
  void FitRateOffer();
  // The status line under the boxes: cut in the middle to its width, the
  // whole text in its tip (and read whole by GetDlgItemText).
  void ShowStatus(const QString& text);
  // Where the template item id stands in items_.
  std::size_t ItemIndex(int id) const;
  void UpdateFileMap();
  // Shows the heard byte on the map while the stream plays.
  void FollowPlayHead();
  // One pump of the stream, as a timer tick; the timer follows the stream.
  void PumpStream();
  // While a stream plays, sets the stream timer to wake when the engine or
  // the play head next needs it; stops it otherwise.
  void FollowStream();
  SampleEncoding SelectedEncoding() const;
  ByteOrder SelectedByteOrder() const;
  void SelectEncoding(SampleEncoding encoding, ByteOrder order);
  void FillEncodingLists();
  void OfferEncodingsThatExist();
  void ShowGuesses(const FormatGuessResult& result);
  // The readings' rows, from the readings kept.
  void FillGuessTable();
  // The status line for the readings kept.
  QString DescribeGuesses() const;
  void ShowScanProgress(quint64 done, quint64 total);
  void ShowRateProgress(quint64 done, quint64 total);
  void ShowSounds(const SoundScanResult& result);
  // The tables' seconds at the rate box's value.
  void DescribeShownSounds();
  // The shown table's status line, count, rate offer and Extract all.
  void ShowTable();
  // The count above the tables, for the table shown.
  void ShowRowCount();
  // The row of the table's current row in the rows as found; -1 for none.
  int ChosenRow(const QTableView* table) const;
  // Chooses the row of the table (as found) and listens to it.
  void ListenToRow(const QTableView* table);
  void CreateTables();
  void EndSoundSearch();
  // A new file name: the guesses and sounds of the old file go, and any
  // guess or search still running for it is dropped.
  void ForgetAnalyses();
  // Offers the first of the rates, whatever its word, beside the rate box,
  // or nothing (none, or no rate ranked).
  void ShowRateOffer(const RateEstimate* rates);
  // A chosen row's reading: into the boxes and lists, and into the format
  // that Dump writes, with the row's first rate unless a rate was typed.
  void AdoptReading(const FormatGuess& reading, const RateEstimate* rates = nullptr);
  // The rate a sound is written at by Dump or Extract all: the one typed
  // into the rate box, or else the sound's first rate, or else 0 (the
  // format's).
  int32_t RateToWrite(const RateEstimate* rates) const;
  // The stream of the sounds' row chosen last, while the range boxes still
  // select exactly its bytes: Listen plays it decoded, Dump writes it as stored.
  std::optional<CompressedStream> StreamInRange(const SourceRange& range) const;
  // Plays the stream decoded from that byte of its sound on.
  void ListenDecoded(const QByteArray& path, const CompressedStream& stream, uint64_t fromPcmByte);

  QIcon m_hIcon;
  QString startFileName_ = QStringLiteral("data.bin");
  std::vector<QWidget*> items_;
  QSize firstSize_;
  QRect firstMapRect_;
  // Each template item's rectangle at the first size, in items_' order.
  std::vector<QRect> firstRects_;
  QMenu* systemMenu_ = nullptr;
  QTimer* streamTimer_ = nullptr;
  FileMapWidget* fileMap_ = nullptr;
  AnalysisRunner* guessRunner_ = nullptr;
  BackgroundJob* dumpJob_ = nullptr;
  FormatGuessResult shownGuess_;
  AnalysisRunner* soundScanner_ = nullptr;
  SoundScanResult shownSounds_;
  QTabWidget* tables_ = nullptr;
  QTableView* soundTable_ = nullptr;
  QTableView* guessTable_ = nullptr;
  FoundRowsModel* soundRows_ = nullptr;
  FoundRowsModel* guessRows_ = nullptr;
  FoundRowsFilter* soundFilter_ = nullptr;
  FoundRowsFilter* guessFilter_ = nullptr;
  QLabel* rowCount_ = nullptr;
  QCheckBox* likelyBox_ = nullptr;
  // The user typed into the rate box: a chosen row's rate does not replace
  // that one for Dump and Extract all.
  bool rateTyped_ = false;
  // The format is a chosen row's, not yet replaced by a Listen's.
  bool rowFormat_ = false;
  // A search runs, and the button cancels it.
  bool searching_ = false;
  int32_t offeredRate_ = 0;
  // The list hides the sounds that are not likely sound.
  bool likelyOnly_ = true;
  std::optional<CompressedStream> chosenStream_;
  // The stream that plays decoded, and the bytes of its sound: the play head
  // stands at the heard sound's share of the stream's bytes in the file.
  struct DecodedPlay {
    CompressedStream stream;
    uint64_t pcmBytes = 0;
    uint64_t pcmPerSecond = 0;
  };
  std::optional<DecodedPlay> decodedPlay_;
};

// The rows of the sounds found, in file order, with their rates.
std::vector<FoundRow> SoundRows(const SoundScanResult& result);
// The rows of a guess's readings, best first, each at its own start.
std::vector<FoundRow> GuessRows(const FormatGuessResult& result);

// The status line after a search: "3 sounds found in bytes 0 to 999,
// 2 likely." (the likely count only when some are not, and that the others
// are hidden with likelyOnly), and the hint that a rate is offered when one
// is.
QString DescribeSoundsFound(const SoundScanResult& result, bool likelyOnly = false);
