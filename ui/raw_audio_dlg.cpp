#include "ui/raw_audio_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>

#include "analysis/file_map.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/compressed_decoder.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "source/wav_dump.h"
#include "ui/about_dlg.h"
#include "ui/app_icon.h"
#include "ui/background_job.h"
#include "ui/dialog_templates.h"
#include "ui/dump_progress.h"
#include "ui/elided_label.h"
#include "ui/file_map_widget.h"
#include "ui/number_box.h"
#include "ui/resource.h"
#include "ui/sound_extract.h"
#include "ui/string_table.h"
#include "ui/window_handle.h"

namespace {

// The file's length as the source's open takes it, from its status alone:
// the interface thread never waits on a read of a slow disk. One that
// cannot be opened, or has no length, is left to that open to report.
uint64_t LengthOf(const QByteArray& path) {
  FileIo& io = CurrentFileIo();
  const int fd = io.Open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct stat info {};
  int64_t length = 0;
  const bool known = io.FileStatus(fd, &info) == 0 &&
                     (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) &&
                     io.Length(fd, &length) == 0 && length > 0;
  io.Close(fd);
  return known ? static_cast<uint64_t>(length) : 0;
}

// The timer message's number, handed to the callback with every tick.
constexpr uint32_t kTimerMessage = 0x0113;

uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

QString FormatNumber(int32_t value) {
  char text[256];
  std::snprintf(text, sizeof text, "%i", value);
  return QString::fromLatin1(text);
}

// Qt's own dialog everywhere: its modal loop runs in this process, so the
// stream timer keeps ticking behind it, and unlike the desktops' native
// dialogs it keeps no recent-files list of its own.
void PrepareFileDialog(QFileDialog& dialog, QFileDialog::AcceptMode mode,
                       const QStringList& filters) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.first());

  // "*.*" means every file to the user, but Qt's pattern wants a dot in the
  // name; the "All files" entry lists files without an extension too.
  auto listAll = [&dialog](const QString& filter) {
    if (!filter.endsWith(QLatin1String("(*.*)"))) return;
    if (auto* model = dialog.findChild<QFileSystemModel*>()) {
      model->setNameFilters({QStringLiteral("*")});
    }
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, listAll);
  listAll(filters.first());
}

// The status line's hint when a row has rates to offer.
const QString kChooseForRates =
    QStringLiteral(" Choose one to be offered the likeliest of its rates.");

// The tables' tips.
const QString kSoundTableTip = QStringLiteral(
    "The sounds found: where each starts, its length, its seconds at the rate box's value, its "
    "score and its reading, its three likeliest rates, the first with how sure it is, and the "
    "name its header gives. A header sorts by its column. Choose one to select it; Enter or a "
    "double click listens; Up and Down choose the next. Choosing one leaves the rate box as it "
    "is.");
const QString kGuessTableTip = QStringLiteral(
    "The likeliest readings of the selected bytes, best first, each with its three likeliest "
    "rates, the first with how sure it is. Choosing one leaves the rate box as it is.");

}  // namespace

CRawAudioDlg::CRawAudioDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_hIcon(ApplicationIcon()) {
  items_ = BuildDialog(*this, kMainDialogTemplate, m_hIcon);
  // The template's size is the first one and the least: every control fits
  // there, and growing only gives the map more room.
  firstSize_ = size();
  setMinimumSize(firstSize_);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  for (QWidget* item : items_) firstRects_.push_back(item->geometry());

  auto button = [this](int id) { return static_cast<QPushButton*>(GetDlgItem(id)); };
  connect(button(IDOK), &QPushButton::clicked, this, &CRawAudioDlg::OnOK);
  connect(button(IDC_LISTEN), &QPushButton::clicked, this, &CRawAudioDlg::OnListen);
  connect(button(IDC_STOP), &QPushButton::clicked, this, &CRawAudioDlg::OnStop);
  connect(button(IDC_BROWSE), &QPushButton::clicked, this, &CRawAudioDlg::OnBrowse);
  connect(button(IDC_DUMP), &QPushButton::clicked, this, &CRawAudioDlg::OnDump);
  for (const int id : {IDOK, IDC_LISTEN, IDC_STOP, IDC_BROWSE, IDC_DUMP}) {
    button(id)->installEventFilter(this);
  }

  // A file dropped anywhere on the dialog, its boxes included, names the
  // source; the boxes keep taking dragged text as usual.
  setAcceptDrops(true);
  installEventFilter(this);
  for (QWidget* item : items_) {
    if (qobject_cast<QLineEdit*>(item) != nullptr) item->installEventFilter(this);
  }

  // These windows have no system menu of ours: its entries live in the
  // dialog's context menu, reached by right click, the Menu key or Shift+F10.
  systemMenu_ = new QMenu(this);
  for (const QKeySequence& key :
       {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      const QWidget* anchor = focusWidget() != nullptr ? focusWidget() : this;
      ShowSystemMenu(anchor->mapToGlobal(anchor->rect().bottomLeft()));
    });
  }
  InstallHelpKey(*this);
  CreateFileMap();
  FillEncodingLists();
  // The offset and count boxes take their room at the first size too.
  LayOutGrowingItems();

  guessRunner_ = new AnalysisRunner(this);
  dumpJob_ = new BackgroundJob(this);
  connect(button(IDC_GUESS), &QPushButton::clicked, this, &CRawAudioDlg::OnGuess);
  button(IDC_GUESS)->installEventFilter(this);
  CreateTables();

  soundScanner_ = new AnalysisRunner(this);
  connect(soundScanner_, &AnalysisRunner::Progress, this, &CRawAudioDlg::ShowScanProgress);
  connect(soundScanner_, &AnalysisRunner::RateProgress, this, &CRawAudioDlg::ShowRateProgress);
  connect(button(IDC_FIND_SOUNDS), &QPushButton::clicked, this, &CRawAudioDlg::OnFindSounds);
  button(IDC_FIND_SOUNDS)->installEventFilter(this);
  // What was found belongs to the file it was found in.
  connect(static_cast<QLineEdit*>(GetDlgItem(IDC_FILENAME)), &QLineEdit::textChanged, this,
          &CRawAudioDlg::ForgetAnalyses);
  // The seconds of each sound follow the rate box.
  connect(static_cast<QLineEdit*>(GetDlgItem(IDC_RATE)), &QLineEdit::textChanged, this,
          &CRawAudioDlg::DescribeShownSounds);
  // Typed, rather than put there by the dialog: the rate a chosen row's
  // reading is dumped at, too.
  connect(static_cast<QLineEdit*>(GetDlgItem(IDC_RATE)), &QLineEdit::textEdited, this, [this] {
    rateTyped_ = true;
    const int32_t rate = ReadNumberBox(IDC_RATE);
    if (rowFormat_ && rate > 0) g_playbackFormat.samplesPerSecond = rate;
  });

  // Takes the chosen guess's likely rate only when asked: a rate the sound
  // merely suggests never replaces a typed one by itself.
  auto* useRate = button(IDC_USE_RATE);
  useRate->setFlat(true);
  useRate->setCursor(Qt::PointingHandCursor);
  useRate->hide();
  useRate->installEventFilter(this);
  connect(useRate, &QPushButton::clicked, this, &CRawAudioDlg::OnUseRate);

  auto* extract = button(IDC_EXTRACT_ALL);
  extract->hide();
  extract->installEventFilter(this);
  connect(extract, &QPushButton::clicked, this, &CRawAudioDlg::OnExtractAll);
  // The sounds' own menu offers it too.
  soundTable_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(soundTable_, &QTableView::customContextMenuRequested, this, [this](QPoint at) {
    if (shownSounds_.sounds.empty()) return;
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Extrac&t all...")), &QAction::triggered, this,
            &CRawAudioDlg::OnExtractAll);
    QAction* likely = menu.addAction(QStringLiteral("&Likely only"));
    likely->setCheckable(true);
    likely->setChecked(likelyOnly_);
    connect(likely, &QAction::toggled, this, &CRawAudioDlg::SetLikelyOnly);
    menu.exec(soundTable_->viewport()->mapToGlobal(at));
  });
}

void CRawAudioDlg::CreateTables() {
  tables_ = static_cast<QTabWidget*>(GetDlgItem(IDC_GUESS_LIST));
  // The keys go to the table shown; the pages change by their access keys.
  tables_->setFocusPolicy(Qt::NoFocus);
  tables_->tabBar()->setFocusPolicy(Qt::NoFocus);
  tables_->setDocumentMode(true);
  // Both tabs in sight beside the count, cut short if they must be.
  tables_->setUsesScrollButtons(false);
  tables_->setElideMode(Qt::ElideRight);
  auto makeTable = [this](FoundRowsModel*& rows, FoundRowsFilter*& filter, const QString& tip) {
    rows = new FoundRowsModel(this);
    filter = new FoundRowsFilter(this);
    filter->setSourceModel(rows);
    auto* table = new QTableView(tables_);
    table->setModel(filter);
    table->setToolTip(tip);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table, as it leaves every other control.
    table->setTabKeyNavigation(false);
    table->setWordWrap(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    // Rows and headers as tight as the text allows: at the first size the
    // tables have little height.
    table->verticalHeader()->setMinimumSectionSize(table->fontMetrics().height() + 2);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 2);
    table->horizontalHeader()->setFixedHeight(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // In the order found until a header is clicked.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    // The style draws no mark on a table that has the keys; the map draws its own.
    table->setStyleSheet(
        QStringLiteral("QTableView:focus { border: 2px solid palette(highlight); }"));
    table->installEventFilter(this);
    return table;
  };
  soundTable_ = makeTable(soundRows_, soundFilter_, kSoundTableTip);
  guessTable_ = makeTable(guessRows_, guessFilter_, kGuessTableTip);
  soundFilter_->SetLikelyOnly(likelyOnly_);
  tables_->addTab(soundTable_, QStringLiteral("S&ounds"));
  tables_->addTab(guessTable_, QStringLiteral("Read&ings"));
  // Guess, Find sounds, then the table shown.
  QWidget::setTabOrder(GetDlgItem(IDC_FIND_SOUNDS), soundTable_);
  QWidget::setTabOrder(soundTable_, guessTable_);

  // The count of the table shown, and beside it the filter of the sounds.
  auto* corner = new QWidget(tables_);
  auto* row = new QHBoxLayout(corner);
  row->setContentsMargins(2, 0, 0, 0);
  row->setSpacing(4);
  rowCount_ = new QLabel(corner);
  likelyBox_ = new QCheckBox(QStringLiteral("Li&kely only"), corner);
  likelyBox_->setChecked(likelyOnly_);
  likelyBox_->setFocusPolicy(Qt::NoFocus);
  likelyBox_->setToolTip(
      QStringLiteral("Hides the sounds whose score says they are not likely sound."));
  row->addWidget(rowCount_);
  row->addWidget(likelyBox_);
  tables_->setCornerWidget(corner, Qt::TopRightCorner);
  connect(likelyBox_, &QCheckBox::toggled, this, &CRawAudioDlg::SetLikelyOnly);

  connect(soundTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { OnSoundChosen(ChosenRow(soundTable_)); });
  connect(guessTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { OnGuessChosen(ChosenRow(guessTable_)); });
  for (QTableView* table : {soundTable_, guessTable_}) {
    connect(table, &QTableView::doubleClicked, this, [this, table] { ListenToRow(table); });
    // A click on the row already current chooses it again, after the boxes
    // changed.
    connect(table, &QTableView::clicked, this, [this, table] {
      if (table == soundTable_) {
        OnSoundChosen(ChosenRow(table));
      } else {
        OnGuessChosen(ChosenRow(table));
      }
    });
  }
  connect(tables_, &QTabWidget::currentChanged, this, &CRawAudioDlg::ShowTable);
  // The count follows the rows.
  for (FoundRowsModel* rows : {soundRows_, guessRows_}) {
    connect(rows, &QAbstractItemModel::modelReset, this, &CRawAudioDlg::ShowRowCount);
  }
  ShowRowCount();
}

QTableView* CRawAudioDlg::ShownTable() const {
  return ListShowsSounds() ? soundTable_ : guessTable_;
}

bool CRawAudioDlg::ListShowsSounds() const {
  return tables_->currentWidget() == soundTable_;
}

int CRawAudioDlg::ChosenRow(const QTableView* table) const {
  const QModelIndex current = table->currentIndex();
  if (!current.isValid()) return -1;
  const auto* filter = static_cast<const QSortFilterProxyModel*>(table->model());
  return filter->mapToSource(current).row();
}

void CRawAudioDlg::ListenToRow(const QTableView* table) {
  const int row = ChosenRow(table);
  if (row < 0) return;
  if (table == soundTable_) {
    OnSoundChosen(row);
  } else {
    OnGuessChosen(row);
  }
  OnListen();
}

CRawAudioDlg::~CRawAudioDlg() = default;

int CRawAudioDlg::DoModal() {
  // Placed before OnInitDialog, so that an error box from bringing up the
  // sound system already centres over the dialog's place.
  const QRect workArea = screen()->availableGeometry();
  CentreWindow(*this, workArea, workArea);
  OnInitDialog();
  const int result = exec();
  OnDestroy();
  return result;
}

QWidget* CRawAudioDlg::GetDlgItem(int id) const {
  return FindDialogItem(items_, kMainDialogTemplate, id);
}

QString CRawAudioDlg::GetDlgItemText(int id) const {
  if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id))) return edit->text();
  if (auto* button = qobject_cast<QPushButton*>(GetDlgItem(id))) return button->text();
  if (auto* list = qobject_cast<QComboBox*>(GetDlgItem(id))) return list->currentText();
  // A line cut short to fit still reads whole.
  if (auto* label = qobject_cast<QLabel*>(GetDlgItem(id))) return WholeText(*label);
  return {};
}

void CRawAudioDlg::SetDlgItemText(int id, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id))) edit->setText(text);
}

bool CRawAudioDlg::OnInitDialog() {
  // The sound system comes first: it records this window as the owner of
  // every error box. The dialog opens whether or not it came up.
  S_InitSoundSystem(WindowHandle(this));

  const QString aboutText = LoadResourceString(IDS_ABOUTBOX);
  if (!aboutText.isEmpty()) {
    systemMenu_->addSeparator();
    QAction* about = systemMenu_->addAction(aboutText);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
  }

  setWindowIcon(m_hIcon);  // one icon set serves as the large and the small icon

  SetDlgItemText(IDC_CHANNELS, FormatNumber(g_playbackFormat.channels));
  SetDlgItemText(IDC_BITS, FormatNumber(g_playbackFormat.bitsPerSample));
  SetDlgItemText(IDC_RATE, FormatNumber(g_playbackFormat.samplesPerSecond));
  SetDlgItemText(IDC_FILENAME, startFileName_);
  SetDlgItemText(IDC_OFFSET, QStringLiteral("0"));
  SetDlgItemText(IDC_LENGTH, QStringLiteral("0"));
  SelectEncoding(g_playbackFormat.encoding, g_playbackFormat.byteOrder);

  // Started by Listen: with nothing playing the program wakes for nothing.
  streamTimer_ = new QTimer(this);
  streamTimer_->setTimerType(Qt::PreciseTimer);
  streamTimer_->setInterval(S_StreamTickIntervalMs());
  connect(streamTimer_, &QTimer::timeout, this, &CRawAudioDlg::PumpStream);

  // Focus on the first control in tab order. Left alone, Qt would move it to
  // the default button because the first control is a push button.
  GetDlgItem(IDOK)->setFocus();
  return true;
}

void CRawAudioDlg::OnSysCommand(unsigned id, intptr_t /*param*/) {
  // The low four bits of a system command are the system's own.
  if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
  }
  // Every other command would get default processing, which has nothing to
  // do for a menu that holds only our entry.
}

// Minimised windows are drawn by the desktop from the window icon here, so
// there is nothing to paint.
void CRawAudioDlg::OnPaint() {}

// No desktop here asks a window for a drag icon; the answer is kept for
// symmetry with the window icon.
QIcon CRawAudioDlg::OnQueryDragIcon() const {
  return m_hIcon;
}

void CRawAudioDlg::OnListen() {
  {
    const QByteArray path = ReadFileNameBox();
    if (const std::optional<CompressedStream> stream = StreamInRange(ReadRangeBoxes(path))) {
      ListenDecoded(path, *stream, 0);
      return;
    }
  }
  decodedPlay_.reset();
  rowFormat_ = false;
  g_playbackFormat.channels = ReadNumberBox(IDC_CHANNELS);
  g_playbackFormat.bitsPerSample = ReadNumberBox(IDC_BITS);
  g_playbackFormat.samplesPerSecond = ReadNumberBox(IDC_RATE);
  g_playbackFormat.encoding = SelectedEncoding();
  g_playbackFormat.byteOrder = SelectedByteOrder();
  // A reading that does not exist is refused once, by the format's own
  // check, before the device is asked; a start after it would only add that
  // the sound system is down. What played before ends as with Stop.
  const PlaybackFormat& format = g_playbackFormat;
  if (format.encoding != SampleEncoding::kPcm &&
      !IsValidEncoding(format.encoding, format.bitsPerSample)) {
    OnStop();
    S_SetWaveFormat();
    FollowPlayHead();
    return;
  }
  S_SetWaveFormat();

  const QByteArray path = ReadFileNameBox();
  const SourceRange range = ReadRangeBoxes(path);
  // What the handler is about to read is what the map should show.
  fileMap_->RecheckSource();
  if (range.wide) {
    S_StartStreamingRange(path.constData(), 0, range.offset, range.count);
  } else {
    S_StartStreamingSound(path.constData(), 0, static_cast<int32_t>(range.offset),
                          static_cast<int32_t>(range.count));
  }
  // The first chunk goes out now rather than at the first tick, so the sound
  // starts at once.
  if (S_IsStreaming(0)) {
    PumpStream();
  } else {
    FollowStream();
  }
  FollowPlayHead();
}

std::optional<CompressedStream> CRawAudioDlg::StreamInRange(const SourceRange& range) const {
  if (!chosenStream_ || range.offset < 0 || range.count < 0 ||
      static_cast<uint64_t>(range.offset) != chosenStream_->offset ||
      static_cast<uint64_t>(range.count) != chosenStream_->count) {
    return std::nullopt;
  }
  return chosenStream_;
}

void CRawAudioDlg::ListenDecoded(const QByteArray& path, const CompressedStream& stream,
                                 uint64_t fromPcmByte) {
  OnStop();
  decodedPlay_.reset();
  const auto offset = static_cast<int64_t>(stream.offset);
  const auto count = static_cast<int64_t>(stream.count);
  // The device takes the format of the sound as the decoder gives it.
  int channels = 0;
  uint32_t rate = 0;
  if (!ProbeDecodedFormat(path.constData(), offset, count, &channels, &rate)) return;
  g_playbackFormat = PlaybackFormat{channels, 16, static_cast<int32_t>(rate),
                                    SampleEncoding::kSigned, ByteOrder::kLittle};
  S_SetWaveFormat();
  S_StartStreamingDecoded(path.constData(), 0, offset, count, fromPcmByte);
  if (S_IsStreaming(0) && g_sourceSelection.decoded) {
    const DecodedStream& decoded = *g_sourceSelection.decoded;
    decodedPlay_ = DecodedPlay{stream, decoded.PcmBytes(),
                               static_cast<uint64_t>(decoded.Rate()) * decoded.BlockAlign()};
    PumpStream();
  } else {
    FollowStream();
  }
  FollowPlayHead();
}

void CRawAudioDlg::OnStop() {
  // Where the stream was stopped, not where the last tick saw it, stays on show.
  if (fileMap_ != nullptr) fileMap_->CurrentPlayHead();
  S_ForceStopStreamingSound(0);
  FollowStream();
}

void CRawAudioDlg::OnBrowse() {
  QFileDialog dialog(this);
  PrepareFileDialog(dialog, QFileDialog::AcceptOpen, {QStringLiteral("All files (*.*)")});
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (!chosen.isEmpty()) SetDlgItemText(IDC_FILENAME, chosen.first());
}

void CRawAudioDlg::OnDump() {
  // A dump stops the stream as Stop does.
  OnStop();

  const QByteArray path = ReadFileNameBox();
  const SourceRange range = ReadRangeBoxes(path);
  // What the handler is about to read is what the map should show.
  fileMap_->RecheckSource();
  // A stream is a file of its own: written as stored, under its own extension.
  const std::optional<CompressedStream> stream = StreamInRange(range);
  const DumpForm form = stream ? DumpForm::kAsStored : DumpForm::kWave;
  std::unique_ptr<WaveHeader> header;
  const int opened =
      range.wide ? OpenRawSourceRange(path.constData(), header, range.offset, range.count)
                 : OpenRawSource(path.constData(), header, static_cast<int32_t>(range.offset),
                                 static_cast<int32_t>(range.count));
  if (!opened) return;

  QFileDialog dialog(this);
  const std::string_view extension = stream ? CodecInfo(stream->codec).extension : ".wav";
  const QString suffix =
      QString::fromLatin1(extension.data() + 1, static_cast<qsizetype>(extension.size() - 1));
  PrepareFileDialog(dialog, QFileDialog::AcceptSave,
                    {stream ? QStringLiteral("Stream files (*.%1)").arg(suffix)
                            : QStringLiteral("Wave files (*.wav)"),
                     QStringLiteral("All files (*.*)")});
  dialog.setDefaultSuffix(suffix);
  // Beside the source, named after the range.
  const QFileInfo source(QFile::decodeName(path));
  const auto start = static_cast<uint64_t>(g_sourceSelection.startOffset);
  const auto bytes = static_cast<uint64_t>(g_sourceSelection.byteCount);
  dialog.setDirectory(source.absolutePath());
  QString name =
      DumpFileName(source.fileName(), start, bytes, static_cast<uint64_t>(source.size()));
  if (stream && name.endsWith(QStringLiteral(".wav"))) {
    name.chop(4);
    name += QStringLiteral(".") + suffix;
  }
  dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return;
  const QByteArray target = QFile::encodeName(chosen.first());
  // A file that cannot be replaced can still be written over, but a failure
  // midway then loses it: only once the user agrees.
  InPlace inPlace = InPlace::kRefused;
  if (DumpWritesInPlace(target.constData())) {
    QMessageBox ask(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("%1 cannot be replaced; it can only be written over. If the "
                                   "dump fails midway, its old content is lost.\n\nWrite over it?")
                        .arg(chosen.first()),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setTextFormat(Qt::PlainText);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return;
    inPlace = InPlace::kAgreed;
  }
  const DumpResult result = RunDump(
      this, *dumpJob_, chosen.first(), [&](const DumpProgress& progress, std::stop_token stop) {
        return WriteWaveFile(target.constData(), *header, progress, inPlace, std::move(stop), form);
      });
  if (!result.written) return;
  const uint8_t* rate = header->bytes.data() + 28;
  // A stream's seconds are not its bytes over a byte rate.
  const uint64_t bytesPerSecond =
      stream ? 0 : rate[0] | rate[1] << 8 | rate[2] << 16 | static_cast<uint64_t>(rate[3]) << 24;
  ShowStatus(DescribeDump(chosen.first(), result.bytes, bytesPerSecond));
}

void CRawAudioDlg::OnDestroy() {
  if (streamTimer_ != nullptr) streamTimer_->stop();
  S_ForceStopStreamingSound(0);
  // Nothing the workers still find is wanted; they are waited for as the
  // dialog goes, before the program ends.
  fileMap_->Job()->Cancel();
  guessRunner_->Cancel();
  EndSoundSearch();
}

void CRawAudioDlg::OnDropFiles(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  const QUrl& first = urls.first();
  if (!first.isLocalFile()) {
    const QByteArray shown = first.toDisplayString().toUtf8();
    ShowError("%s is not a file on this computer. Only local files can be listened to or dumped.",
              shown.constData());
    return;
  }
  SetDlgItemText(IDC_FILENAME, first.toLocalFile());
}

void CRawAudioDlg::OnOK() {
  QDialog::done(IDOK);
}

void CRawAudioDlg::OnCancel() {
  QDialog::done(IDCANCEL);
}

bool CRawAudioDlg::OnCmdMsg(unsigned /*id*/) {
  return false;
}

void CRawAudioDlg::accept() {
  OnOK();
}

void CRawAudioDlg::reject() {
  OnCancel();
}

bool CRawAudioDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Shortcut: {
      // Qt answers a button's access key with its animated click, which
      // lands about 100 ms later; here the key clicks at once, as a mouse
      // click or Space does. A key that several controls share still moves
      // the focus.
      auto* button = qobject_cast<QAbstractButton*>(watched);
      if (button != nullptr && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
        if (button->isEnabled()) button->click();
        return true;
      }
      break;
    }
    // Files for the file box, from wherever on the dialog they are dropped.
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!drag->mimeData()->hasUrls()) break;
      drag->acceptProposedAction();
      return true;
    }
    // Enter on a row listens to it, at once and only once.
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (watched != soundTable_ && watched != guessTable_) break;
      if (key != Qt::Key_Return && key != Qt::Key_Enter) break;
      const auto* table = static_cast<const QTableView*>(watched);
      if (ChosenRow(table) < 0) break;
      ListenToRow(table);
      return true;
    }
    // Back from another program, which may have truncated or grown the file.
    case QEvent::WindowActivate:
      if (watched == this && fileMap_ != nullptr) fileMap_->RecheckSource();
      break;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!drop->mimeData()->hasUrls()) break;
      drop->acceptProposedAction();
      OnDropFiles(drop->mimeData()->urls());
      return true;
    }
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

void CRawAudioDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOutGrowingItems();
}

void CRawAudioDlg::LayOutGrowingItems() {
  if (fileMap_ == nullptr) return;
  const int wider = std::max(0, width() - firstSize_.width());
  const int taller = std::max(0, height() - firstSize_.height());
  const int listHeight = firstRects_[ItemIndex(IDC_GUESS_LIST)].height();
  // The list and the map share the height in the proportion they open with.
  const int listTaller = taller * listHeight / std::max(1, listHeight + firstMapRect_.height());
  // Enough for a 13-digit offset or count. The boxes take that room first,
  // from the width there is to spare and then from the labels beside them.
  const auto* offset = static_cast<QLineEdit*>(GetDlgItem(IDC_OFFSET));
  const int digits = offset->fontMetrics().horizontalAdvance(QString(13, QLatin1Char('0'))) + 12;
  auto boxRect = [&](std::size_t at) {
    const QRect first = firstRects_[at];
    const int right = first.right() + wider;
    const int left = std::min(first.left() + wider, right + 1 - digits);
    return QRect(QPoint(left, first.top()), QPoint(right, first.bottom()));
  };
  for (std::size_t i = 0; i < items_.size(); ++i) {
    QRect rect = firstRects_[i];
    switch (kMainDialogTemplate.items[i].id) {
      case IDC_FILENAME:
      case IDC_GUESS_STATUS:
        rect.adjust(0, 0, wider, 0);
        break;
      case IDC_GUESS_LIST:
        rect.adjust(0, 0, wider, listTaller);
        break;
      case IDC_OFFSET:
      case IDC_LENGTH:
        rect = boxRect(i);
        break;
      // The buttons keep to the right edge.
      case IDOK:
      case IDC_LISTEN:
      case IDC_STOP:
      case IDC_BROWSE:
      case IDC_DUMP:
      case IDC_GUESS:
      case IDC_FIND_SOUNDS:
      case IDC_USE_RATE:
        rect.translate(wider, 0);
        break;
      default:
        break;
    }
    items_[i]->setGeometry(rect);
  }
  for (const int id : {IDC_OFFSET, IDC_LENGTH}) FitLabelsBeside(ItemIndex(id));
  FitRateOffer();
  // The status line is cut to its new width, or shown whole again.
  auto* status = static_cast<QLabel*>(GetDlgItem(IDC_GUESS_STATUS));
  ShowStatus(WholeText(*status));
  fileMap_->setGeometry(firstMapRect_.adjusted(0, listTaller, wider, taller));
}

void CRawAudioDlg::FitRateOffer() {
  // Its text changes with the rate and the word, and is wider than the
  // place the dialog opens with: it grows to the left, into the free room
  // beside the status line's end, keeping to the right edge.
  auto* useRate = static_cast<QPushButton*>(GetDlgItem(IDC_USE_RATE));
  const int wider = std::max(0, width() - firstSize_.width());
  QRect rect = firstRects_[ItemIndex(IDC_USE_RATE)].translated(wider, 0);
  const int needed = useRate->sizeHint().width();
  if (rect.width() < needed) rect.setLeft(rect.right() + 1 - needed);
  useRate->setGeometry(rect);
}

void CRawAudioDlg::FitLabelsBeside(std::size_t box) {
  const QRect boxRect = items_[box]->geometry();
  const QRect firstBox = firstRects_[box];
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const QRect first = firstRects_[i];
    if (kMainDialogTemplate.items[i].kind != ItemKind::Static || first.left() >= firstBox.left() ||
        first.bottom() < firstBox.top() || first.top() > firstBox.bottom()) {
      continue;
    }
    auto* label = static_cast<QLabel*>(items_[i]);
    const QString whole = WholeText(*label);
    const int room = std::min(first.width(), boxRect.left() - 4 - first.left());
    label->setWordWrap(false);
    label->setText(whole);
    if (label->sizeHint().width() <= room) {
      ShowElided(*label, whole, room);
      label->setGeometry(first);
      continue;
    }
    // Too long for one line beside the box: two lines or more, centred on
    // the box's row, in the free band between the controls above and below.
    int top = 0;
    int bottom = height();
    for (std::size_t j = 0; j < items_.size(); ++j) {
      const QRect other = items_[j]->geometry();
      if (j == i || !items_[j]->isVisibleTo(this) || other.right() < first.left() ||
          other.left() >= first.left() + room) {
        continue;
      }
      if (other.bottom() < first.top()) top = std::max(top, other.bottom() + 1);
      if (other.top() > first.bottom()) bottom = std::min(bottom, other.top());
    }
    label->setWordWrap(true);
    const int tall = label->heightForWidth(room);
    if (tall > bottom - top) {
      // Not even that: cut between words, whole in its tip.
      label->setWordWrap(false);
      ShowElided(*label, whole, room);
      label->setGeometry(first.left(), first.top(), room, first.height());
      continue;
    }
    ShowElided(*label, whole, std::numeric_limits<int>::max());
    const int centred = boxRect.center().y() - tall / 2;
    label->setGeometry(first.left(), std::clamp(centred, top, bottom - tall), room, tall);
  }
}

void CRawAudioDlg::ShowStatus(const QString& text) {
  auto* status = static_cast<QLabel*>(GetDlgItem(IDC_GUESS_STATUS));
  ShowElided(*status, text, status->contentsRect().width());
}

std::size_t CRawAudioDlg::ItemIndex(int id) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (kMainDialogTemplate.items[i].id == id) return i;
  }
  return 0;
}

void CRawAudioDlg::contextMenuEvent(QContextMenuEvent* event) {
  ShowSystemMenu(event->globalPos());
}

int32_t CRawAudioDlg::ReadNumberBox(int id) const {
  return ReadNumberText(GetDlgItemText(id));
}

QByteArray CRawAudioDlg::ReadFileNameBox() const {
  return ReadFileNameText(GetDlgItemText(IDC_FILENAME));
}

CRawAudioDlg::SourceRange CRawAudioDlg::ReadRangeBoxes(const QByteArray& path) const {
  const uint64_t length = LengthOf(path);
  SourceRange range;
  range.offset = ReadRangeText(GetDlgItemText(IDC_OFFSET), length);
  range.count = ReadRangeText(GetDlgItemText(IDC_LENGTH), length);
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  constexpr int64_t kSmallest = std::numeric_limits<int32_t>::min();
  range.wide = length > static_cast<uint64_t>(kLargest) || range.offset > kLargest ||
               range.offset < kSmallest || range.count > kLargest || range.count < kSmallest;
  return range;
}

// The map knows the file's length once it has looked at it.
void CRawAudioDlg::ShowSelectionOnMap() {
  const uint64_t length = fileMap_->FileSize();
  fileMap_->SetSelection(ReadRangeText(GetDlgItemText(IDC_OFFSET), length),
                         ReadRangeText(GetDlgItemText(IDC_LENGTH), length));
}

void CRawAudioDlg::PumpStream() {
  StreamTimerProc(WindowHandle(this), kTimerMessage, ID_STREAM_TIMER, TickCount());
  FollowStream();
}

void CRawAudioDlg::FollowStream() {
  // The map's play head moves with the stream's ticks, so that no timer of
  // its own wakes the program while it plays.
  if (fileMap_ != nullptr) fileMap_->AdvancePlayHead();
  if (streamTimer_ == nullptr) return;
  if (!S_IsStreaming(0)) {
    // A stream the output left says so once, as it ends.
    if (streamTimer_->isActive() && g_streamState.outputLost) {
      QString text = QStringLiteral("The sound stopped: the sound server went away.");
      const QString position = fileMap_ != nullptr ? fileMap_->LastPosition() : QString();
      if (!position.isEmpty()) text += QStringLiteral(" Stopped at %1.").arg(position);
      ShowStatus(text);
    }
    streamTimer_->stop();
    return;
  }
  // One timer for the engine and the play head: it next wakes when the ring
  // needs feeding or the head would change what is shown, whichever is sooner.
  std::chrono::milliseconds next = S_StreamRestFor(0);
  if (const std::optional<std::chrono::milliseconds> head =
          fileMap_ != nullptr ? fileMap_->NextPlayHeadChange() : std::nullopt) {
    next = std::min(next, std::max(*head, std::chrono::milliseconds(10)));
  }
  streamTimer_->start(next);
}

void CRawAudioDlg::ShowSystemMenu(const QPoint& globalPos) {
  if (!systemMenu_->isEmpty()) systemMenu_->exec(globalPos);
}

// Made after every control, so that it comes last in the tab order.
void CRawAudioDlg::CreateFileMap() {
  fileMap_ = new FileMapWidget(this);
  const DialogItem& area = kMainDialogMapArea;
  firstMapRect_ =
      MapDialogRect(QRect(area.x, area.y, area.w, area.h), MeasureDialogFont(QApplication::font()));
  fileMap_->setGeometry(firstMapRect_);
  for (int id : {IDC_FILENAME, IDC_CHANNELS, IDC_BITS, IDC_OFFSET, IDC_LENGTH}) {
    connect(static_cast<QLineEdit*>(GetDlgItem(id)), &QLineEdit::textChanged, this,
            &CRawAudioDlg::UpdateFileMap);
  }
  connect(fileMap_, &FileMapWidget::OffsetPicked, this,
          [this](qint64 offset) { SetDlgItemText(IDC_OFFSET, QString::number(offset)); });
  connect(fileMap_, &FileMapWidget::RangePicked, this, [this](qint64 offset, qint64 count) {
    SetDlgItemText(IDC_OFFSET, QString::number(offset));
    SetDlgItemText(IDC_LENGTH, QString::number(count));
  });
  connect(fileMap_, &FileMapWidget::SoundPicked, this, &CRawAudioDlg::OnMapSoundPicked);
  // Where a stream ended stays in the status line, to be selected and copied.
  static_cast<QLabel*>(GetDlgItem(IDC_GUESS_STATUS))
      ->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(fileMap_, &FileMapWidget::PlayHeadStopped, this, [this](const QString& position) {
    ShowStatus(QStringLiteral("Stopped at %1.").arg(position));
  });
  connect(fileMap_, &FileMapWidget::ListenRequested, this, &CRawAudioDlg::OnListen);
  connect(fileMap_, &FileMapWidget::PictureChanged, this, &CRawAudioDlg::ShowSelectionOnMap);
  connect(fileMap_, &FileMapWidget::PlayStopRequested, this, [this] {
    if (S_IsStreaming(0)) {
      OnStop();
    } else {
      OnListen();
    }
  });
  connect(fileMap_, &FileMapWidget::DumpSelectionRequested, this, &CRawAudioDlg::OnDump);
  connect(static_cast<QLineEdit*>(GetDlgItem(IDC_RATE)), &QLineEdit::textChanged, this,
          [this] { fileMap_->SetRate(ReadNumberBox(IDC_RATE)); });
  connect(fileMap_, &FileMapWidget::ListenFromHereRequested, this, &CRawAudioDlg::OnListenFromHere);
}

// The map reads the bytes as the boxes say now, not as the last Listen did.
void CRawAudioDlg::UpdateFileMap() {
  const int32_t bits = ReadNumberBox(IDC_BITS);
  fileMap_->SetFormat(
      {ResolveLayout(SelectedEncoding(), bits, SelectedByteOrder()), ReadNumberBox(IDC_CHANNELS)});
  fileMap_->SetSource(ReadFileNameBox());
  ShowSelectionOnMap();
  // The play head may have come back into view, or left it: the timer's
  // next wake follows.
  if (S_IsStreaming(0)) FollowStream();
}

void CRawAudioDlg::FollowPlayHead() {
  fileMap_->Follow([decoded = decodedPlay_]() -> std::optional<PlayHeadSample> {
    std::optional<uint64_t> heard = S_HeardFilePosition(0);
    // A stream that played to its end was last heard at its end, however
    // long before that the last tick came.
    const bool over = !heard;
    if (over) heard = S_PlayedOutFilePosition();
    if (!heard) return std::nullopt;
    if (decoded && decoded->pcmBytes > 0 && decoded->pcmPerSecond > 0) {
      // The heard sound's share of the stream's bytes, and seconds of sound.
      const CompressedStream& stream = decoded->stream;
      const double share =
          std::min(1.0, static_cast<double>(*heard) / static_cast<double>(decoded->pcmBytes));
      const double seconds =
          static_cast<double>(decoded->pcmBytes) / static_cast<double>(decoded->pcmPerSecond);
      return PlayHeadSample{
          stream.offset + static_cast<uint64_t>(share * static_cast<double>(stream.count)),
          stream.offset, stream.count,
          std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(stream.count) / seconds)),
          over};
    }
    const PlaybackFormat& format = g_playbackFormat;
    const auto perSecond = static_cast<uint64_t>(format.samplesPerSecond) *
                           static_cast<uint64_t>(format.channels) *
                           static_cast<uint64_t>(format.bitsPerSample / 8);
    return PlayHeadSample{*heard, static_cast<uint64_t>(g_sourceSelection.startOffset),
                          static_cast<uint64_t>(g_sourceSelection.byteCount), perSecond, over};
  });
}

void CRawAudioDlg::OnListenFromHere() {
  const std::optional<PlayHeadSample> head = fileMap_->CurrentPlayHead();
  if (!head) return;
  if (decodedPlay_ && head->start == decodedPlay_->stream.offset &&
      head->count == decodedPlay_->stream.count && head->count > 0) {
    // The same share of the sound, from the whole stream's headers on.
    if (head->over) return;
    const DecodedPlay play = *decodedPlay_;
    const double share =
        static_cast<double>(head->byte - head->start) / static_cast<double>(head->count);
    ListenDecoded(ReadFileNameBox(), play.stream,
                  static_cast<uint64_t>(share * static_cast<double>(play.pcmBytes)));
    return;
  }
  const int64_t block =
      static_cast<int64_t>(ReadNumberBox(IDC_CHANNELS)) * (ReadNumberBox(IDC_BITS) / 8);
  // Whole blocks count from where the stream started, so that the new one
  // reads its samples in step with the old.
  const auto start = static_cast<int64_t>(head->start);
  const int64_t byte = std::max(start, static_cast<int64_t>(head->byte));
  const int64_t offset = block > 0 ? start + (byte - start) / block * block : byte;
  const auto end = static_cast<int64_t>(head->start + head->count);
  // A stream heard to its end leaves nothing to play from there; a count of
  // 0 would mean the rest of the file instead.
  if (offset >= end) return;
  SetDlgItemText(IDC_OFFSET, QString::number(offset));
  // A count of 0 already means "to the end"; any other keeps the end where it was.
  if (ReadRangeText(GetDlgItemText(IDC_LENGTH), fileMap_->FileSize()) != 0) {
    SetDlgItemText(IDC_LENGTH, QString::number(end - offset));
  }
  OnListen();
}

void CRawAudioDlg::FillEncodingLists() {
  auto* encodings = static_cast<QComboBox*>(GetDlgItem(IDC_ENCODING));
  for (const EncodingRow& row : kEncodings) {
    encodings->addItem(
        QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size())),
        static_cast<int>(row.encoding));
  }
  auto* orders = static_cast<QComboBox*>(GetDlgItem(IDC_BYTE_ORDER));
  orders->addItem(QStringLiteral("little"), static_cast<int>(ByteOrder::kLittle));
  orders->addItem(QStringLiteral("big"), static_cast<int>(ByteOrder::kBig));
  // The map reads the bytes as the lists say, like the boxes.
  for (QComboBox* list : {encodings, orders}) {
    connect(list, &QComboBox::currentIndexChanged, this, &CRawAudioDlg::UpdateFileMap);
  }
  connect(static_cast<QLineEdit*>(GetDlgItem(IDC_BITS)), &QLineEdit::textChanged, this,
          &CRawAudioDlg::OfferEncodingsThatExist);
}

// The encodings that do not exist at the width typed stay in the list, in
// their places, but cannot be chosen; one already chosen stays, and Listen
// says what exists.
void CRawAudioDlg::OfferEncodingsThatExist() {
  auto* encodings = static_cast<QComboBox*>(GetDlgItem(IDC_ENCODING));
  auto* model = qobject_cast<QStandardItemModel*>(encodings->model());
  if (model == nullptr) return;
  const int32_t bits = ReadNumberBox(IDC_BITS);
  for (int i = 0; i < encodings->count(); ++i) {
    const auto encoding = static_cast<SampleEncoding>(encodings->itemData(i).toInt());
    if (QStandardItem* item = model->item(i)) {
      item->setEnabled(encoding == SampleEncoding::kPcm || IsValidEncoding(encoding, bits));
    }
  }
}

SampleEncoding CRawAudioDlg::SelectedEncoding() const {
  const QVariant chosen = static_cast<QComboBox*>(GetDlgItem(IDC_ENCODING))->currentData();
  return chosen.isValid() ? static_cast<SampleEncoding>(chosen.toInt()) : SampleEncoding::kPcm;
}

ByteOrder CRawAudioDlg::SelectedByteOrder() const {
  const QVariant chosen = static_cast<QComboBox*>(GetDlgItem(IDC_BYTE_ORDER))->currentData();
  return chosen.isValid() ? static_cast<ByteOrder>(chosen.toInt()) : ByteOrder::kLittle;
}

void CRawAudioDlg::SelectEncoding(SampleEncoding encoding, ByteOrder order) {
  auto* encodings = static_cast<QComboBox*>(GetDlgItem(IDC_ENCODING));
  encodings->setCurrentIndex(std::max(0, encodings->findData(static_cast<int>(encoding))));
  auto* orders = static_cast<QComboBox*>(GetDlgItem(IDC_BYTE_ORDER));
  orders->setCurrentIndex(std::max(0, orders->findData(static_cast<int>(order))));
}

void CRawAudioDlg::OnGuess() {
  const QByteArray path = ReadFileNameBox();
  const SourceRange range = ReadRangeBoxes(path);
  // What the handler is about to read is what the map should show.
  fileMap_->RecheckSource();
  shownGuess_ = {};
  FillGuessTable();
  // The readings' table is shown; the sounds found stay in theirs.
  EndSoundSearch();
  {
    const QSignalBlocker quiet(tables_);
    tables_->setCurrentWidget(guessTable_);
  }
  ShowRateOffer(nullptr);
  OfferExtraction();
  ShowRowCount();
  ShowStatus(QStringLiteral("Guessing..."));
  guessRunner_->Start<FormatGuessResult>(
      [name = path.toStdString(), range](const AnalysisRunner::Task& task) {
        return GuessFileRange(name, range.offset, range.count, task);
      },
      [this](const FormatGuessResult& result) { ShowGuesses(result); });
}

void CRawAudioDlg::ShowGuesses(const FormatGuessResult& result) {
  shownGuess_ = result;
  shownGuess_.rates.resize(shownGuess_.guesses.size());
  FillGuessTable();
  // The sounds' table was shown again after this guess began.
  if (ListShowsSounds()) return;
  ShowRateOffer(nullptr);
  ShowRowCount();
  ShowStatus(DescribeGuesses());
}

void CRawAudioDlg::FillGuessTable() {
  guessRows_->SetRows(GuessRows(shownGuess_));
}

QString CRawAudioDlg::DescribeGuesses() const {
  const FormatGuessResult& result = shownGuess_;
  const bool anyLikely =
      std::any_of(result.guesses.begin(), result.guesses.end(),
                  [](const FormatGuess& guess) { return guess.score >= kLikelyAudio; });
  const bool anyRate = std::any_of(result.rates.begin(), result.rates.end(),
                                   [](const RateEstimate& rates) { return !rates.rates.empty(); });
  if (!result.reason.isEmpty()) {
    return QStringLiteral("The file cannot be read: %1").arg(result.reason);
  }
  if (result.count == 0) return QStringLiteral("The range holds no bytes.");
  if (!anyLikely) return QStringLiteral("Nothing here looks like sound.");
  QString status = QStringLiteral("Best first.");
  if (result.narrowed) {
    status += QStringLiteral(" The sound here: bytes %1 to %2.")
                  .arg(GroupedNumber(result.start), GroupedNumber(result.start + result.count - 1));
  }
  status += anyRate ? kChooseForRates : QStringLiteral(" The rate cannot be guessed.");
  return status;
}

void CRawAudioDlg::ListSounds(bool sounds) {
  tables_->setCurrentWidget(sounds ? soundTable_ : guessTable_);
}

void CRawAudioDlg::ShowTable() {
  const QTableView* table = ShownTable();
  const int row = ChosenRow(table);
  if (table == soundTable_) {
    ShowRateOffer(row >= 0 ? &soundRows_->Rows()[static_cast<std::size_t>(row)].rates : nullptr);
  } else {
    ShowRateOffer(row >= 0 ? &guessRows_->Rows()[static_cast<std::size_t>(row)].rates : nullptr);
  }
  OfferExtraction();
  ShowRowCount();
  // A search under way keeps saying how far it is.
  if (searching_) return;
  if (table == soundTable_) {
    ShowStatus(shownSounds_.count == 0 && shownSounds_.reason.isEmpty()
                   ? QString()
                   : DescribeSoundsFound(shownSounds_, likelyOnly_));
  } else {
    ShowStatus(shownGuess_.count == 0 && shownGuess_.reason.isEmpty() ? QString()
                                                                      : DescribeGuesses());
  }
}

void CRawAudioDlg::ShowRowCount() {
  const bool sounds = ListShowsSounds();
  const std::vector<FoundRow>& rows = sounds ? soundRows_->Rows() : guessRows_->Rows();
  rowCount_->setText(rows.empty() ? QString()
                     : sounds
                         ? CountRows(rows, QStringLiteral("sound"), QStringLiteral("sounds"))
                         : CountRows(rows, QStringLiteral("reading"), QStringLiteral("readings")));
  likelyBox_->setVisible(sounds);
  // The tabs place their corner only as they lay out, which a new text in it
  // would otherwise wait for.
  QEvent relayout(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(tables_, &relayout);
}

void CRawAudioDlg::OnGuessChosen(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= shownGuess_.guesses.size()) return;
  const FormatGuess& guess = shownGuess_.guesses[static_cast<std::size_t>(row)];
  const RateEstimate& rates = shownGuess_.rates[static_cast<std::size_t>(row)];
  ShowRateOffer(&rates);
  AdoptReading(guess, &rates);
  // Back to the guessed start too when an earlier choice moved it.
  const uint64_t start = shownGuess_.start + guess.alignment;
  const int64_t typed = ReadRangeText(GetDlgItemText(IDC_OFFSET), fileMap_->FileSize());
  if (guess.alignment > 0 || static_cast<uint64_t>(typed) != start) {
    SetDlgItemText(IDC_OFFSET, QString::number(start));
  }
  // The sound found inside the range is the whole selection.
  if (shownGuess_.narrowed) {
    SetDlgItemText(IDC_LENGTH, QString::number(shownGuess_.count - guess.alignment));
  }
}

void CRawAudioDlg::OnFindSounds() {
  if (searching_) {
    EndSoundSearch();
    ShowStatus(QStringLiteral("Finding sounds was cancelled."));
    return;
  }
  const QByteArray path = ReadFileNameBox();
  const SourceRange range = ReadRangeBoxes(path);
  // What the handler is about to read is what the map should show.
  fileMap_->RecheckSource();
  // The sounds' table is shown: a guess still running is dropped, the
  // readings of one done stay in theirs.
  guessRunner_->Cancel();
  shownSounds_ = {};
  soundRows_->SetRows({});
  {
    const QSignalBlocker quiet(tables_);
    tables_->setCurrentWidget(soundTable_);
  }
  ShowRateOffer(nullptr);
  OfferExtraction();
  ShowRowCount();
  ShowStatus(QStringLiteral("Finding sounds..."));
  // The button cancels the search while it runs, under the same key.
  auto* button = static_cast<QPushButton*>(GetDlgItem(IDC_FIND_SOUNDS));
  button->setText(QStringLiteral("Cancel"));
  button->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F));
  searching_ = true;
  soundScanner_->Start<SoundScanResult>(
      [name = path.toStdString(), range](const AnalysisRunner::Task& task) {
        return ScanFileRange(name, range.offset, range.count, task);
      },
      [this](const SoundScanResult& result) { ShowSounds(result); });
}

void CRawAudioDlg::ForgetAnalyses() {
  guessRunner_->Cancel();
  EndSoundSearch();
  shownGuess_ = {};
  shownSounds_ = {};
  soundRows_->SetRows({});
  guessRows_->SetRows({});
  ShowRateOffer(nullptr);
  OfferExtraction();
  ShowRowCount();
  ShowStatus({});
}

void CRawAudioDlg::EndSoundSearch() {
  soundScanner_->Cancel();
  searching_ = false;
  static_cast<QPushButton*>(GetDlgItem(IDC_FIND_SOUNDS))->setText(QStringLiteral("&Find sounds"));
}

void CRawAudioDlg::ShowScanProgress(quint64 done, quint64 total) {
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  ShowStatus(QStringLiteral("Finding sounds... %1%").arg(percent));
}

void CRawAudioDlg::ShowRateProgress(quint64 done, quint64 total) {
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  ShowStatus(QStringLiteral("Finding sounds... %1 found, their rates %2%")
                 .arg(GroupedNumber(total))
                 .arg(percent));
}

void CRawAudioDlg::ShowSounds(const SoundScanResult& result) {
  EndSoundSearch();
  shownSounds_ = result;
  shownSounds_.rates.resize(shownSounds_.sounds.size());
  soundRows_->SetRows(SoundRows(shownSounds_));
  OfferExtraction();
  ShowRowCount();
  ShowStatus(DescribeSoundsFound(result, likelyOnly_));
}

void CRawAudioDlg::DescribeShownSounds() {
  const int32_t rate = ReadNumberBox(IDC_RATE);
  soundRows_->SetRate(rate);
  guessRows_->SetRate(rate);
}

void CRawAudioDlg::OnSoundChosen(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= shownSounds_.sounds.size()) return;
  const SoundRegion& sound = shownSounds_.sounds[static_cast<std::size_t>(row)];
  const RateEstimate& rates = shownSounds_.rates[static_cast<std::size_t>(row)];
  chosenStream_ = sound.stream;
  ShowRateOffer(&rates);
  AdoptReading(sound.reading, &rates);
  SetDlgItemText(IDC_OFFSET, QString::number(sound.offset));
  SetDlgItemText(IDC_LENGTH, QString::number(sound.count));
  // Zoomed in elsewhere, the view goes to the sound.
  fileMap_->BringIntoView(sound.offset, sound.offset + sound.count);
}

void CRawAudioDlg::OnMapSoundPicked(const SoundRegion& sound) {
  // One of the sounds found, if the table has it: chosen there, so the
  // table follows and its reading and rate offer come with it.
  for (std::size_t i = 0; i < shownSounds_.sounds.size(); ++i) {
    const SoundRegion& found = shownSounds_.sounds[i];
    if (sound.offset < found.offset || sound.offset >= found.offset + found.count) continue;
    ListSounds(true);
    const QModelIndex shown =
        soundFilter_->mapFromSource(soundRows_->index(static_cast<int>(i), 0));
    if (shown.isValid()) {
      soundTable_->setCurrentIndex(shown);
      soundTable_->scrollTo(shown);
    }
    // Hidden by the filter, or the row already chosen: chosen all the same.
    OnSoundChosen(static_cast<int>(i));
    return;
  }
  AdoptReading(sound.reading);
  SetDlgItemText(IDC_OFFSET, QString::number(sound.offset));
  SetDlgItemText(IDC_LENGTH, QString::number(sound.count));
}

int32_t CRawAudioDlg::RateToWrite(const RateEstimate* rates) const {
  if (rateTyped_) {
    const int32_t typed = ReadNumberBox(IDC_RATE);
    if (typed > 0) return typed;
  }
  if (rates != nullptr && !rates->rates.empty()) return rates->rates.front().rate;
  return 0;
}

void CRawAudioDlg::AdoptReading(const FormatGuess& reading, const RateEstimate* rates) {
  SetDlgItemText(IDC_CHANNELS, FormatNumber(reading.channels));
  SetDlgItemText(IDC_BITS, FormatNumber(reading.layout.bits));
  SelectEncoding(reading.layout.encoding, reading.layout.order);
  // A chosen row names its reading as plainly as Listen does, so a Dump
  // after it writes that reading, at the rate Use would give unless one
  // was typed; typed boxes otherwise still wait for Listen.
  g_playbackFormat.channels = reading.channels;
  g_playbackFormat.bitsPerSample = reading.layout.bits;
  g_playbackFormat.encoding = reading.layout.encoding;
  g_playbackFormat.byteOrder = reading.layout.order;
  if (const int32_t rate = RateToWrite(rates); rate > 0) g_playbackFormat.samplesPerSecond = rate;
  rowFormat_ = true;
}

void CRawAudioDlg::SetLikelyOnly(bool likelyOnly) {
  likelyOnly_ = likelyOnly;
  {
    const QSignalBlocker quiet(likelyBox_);
    likelyBox_->setChecked(likelyOnly);
  }
  soundFilter_->SetLikelyOnly(likelyOnly);
  if (!ListShowsSounds() || searching_ || shownSounds_.count == 0) return;
  ShowStatus(DescribeSoundsFound(shownSounds_, likelyOnly_));
}

void CRawAudioDlg::OfferExtraction() {
  GetDlgItem(IDC_EXTRACT_ALL)->setVisible(ListShowsSounds() && !shownSounds_.sounds.empty());
}

void CRawAudioDlg::OnExtractAll() {
  if (shownSounds_.sounds.empty()) return;
  // The rows selected, when more than one is; else every row listed.
  std::vector<int> rows;
  const QModelIndexList selected = soundTable_->selectionModel()->selectedRows();
  if (selected.size() > 1) {
    for (const QModelIndex& index : selected)
      rows.push_back(soundFilter_->mapToSource(index).row());
  } else {
    for (int i = 0; i < soundFilter_->rowCount(); ++i) {
      rows.push_back(soundFilter_->mapToSource(soundFilter_->index(i, 0)).row());
    }
  }
  // In file order, whatever the table's.
  std::sort(rows.begin(), rows.end());
  std::vector<SoundRegion> sounds;
  std::vector<int32_t> rates;
  for (const int row : rows) {
    const auto at = static_cast<std::size_t>(row);
    if (at >= shownSounds_.sounds.size()) continue;
    sounds.push_back(shownSounds_.sounds[at]);
    rates.push_back(RateToWrite(&shownSounds_.rates[at]));
  }
  if (sounds.empty()) return;
  // As Dump: the stream stops, and the writer has the source to itself.
  OnStop();
  const QByteArray path = ReadFileNameBox();
  const QFileInfo source(QFile::decodeName(path));
  QFileDialog dialog(this, QStringLiteral("Extract the sounds into"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setDirectory(source.absolutePath());
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return;
  const QString folder = chosen.first();
  const QByteArray folderName = QFile::encodeName(folder);
  std::atomic<int> written{0};
  const DumpResult result =
      RunDump(this, *dumpJob_, folder, [&](const DumpProgress& progress, std::stop_token stop) {
        return ExtractSounds(path, folderName, sounds, progress, std::move(stop), written, rates);
      });
  const int count = written.load();
  const QString files =
      count == 1 ? QStringLiteral("1 sound") : QStringLiteral("%1 sounds").arg(count);
  QString text = result.cancelled
                     ? QStringLiteral("Extracting was cancelled: %1 of %2 written into %3.")
                           .arg(files.section(QLatin1Char(' '), 0, 0))
                           .arg(sounds.size())
                           .arg(folder)
                     : QStringLiteral("Wrote %1 into %2.").arg(files, folder);
  ShowStatus(text);
}

void CRawAudioDlg::ShowRateOffer(const RateEstimate* rates) {
  auto* useRate = static_cast<QPushButton*>(GetDlgItem(IDC_USE_RATE));
  offeredRate_ = 0;
  if (rates == nullptr || rates->rates.empty()) {
    useRate->hide();
    return;
  }
  // The first, whatever the word: the word goes with it.
  offeredRate_ = rates->rates.front().rate;
  useRate->setText(QStringLiteral("&Use %1 Hz (%2)")
                       .arg(GroupedNumber(static_cast<uint64_t>(offeredRate_)),
                            QString::fromLatin1(RateConfidenceWord(rates->confidence))));
  FitRateOffer();
  useRate->show();
}

void CRawAudioDlg::OnUseRate() {
  if (offeredRate_ <= 0) return;
  SetDlgItemText(IDC_RATE, FormatNumber(offeredRate_));
  // The box holds that row's rate now, not one of the user's own.
  rateTyped_ = false;
}

QString DescribeSoundsFound(const SoundScanResult& result, bool likelyOnly) {
  if (!result.reason.isEmpty())
    return QStringLiteral("The file cannot be read: %1").arg(result.reason);
  if (result.count == 0) return QStringLiteral("The range holds no bytes.");
  const QString range =
      QStringLiteral("bytes %1 to %2")
          .arg(GroupedNumber(result.start), GroupedNumber(result.start + result.count - 1));
  const std::size_t found = result.sounds.size();
  if (found == 0) return QStringLiteral("No sound found in %1.").arg(range);
  QString status = found == 1 ? QStringLiteral("1 sound found in %1").arg(range)
                              : QStringLiteral("%1 sounds found in %2").arg(found).arg(range);
  const auto likely = static_cast<std::size_t>(
      std::count_if(result.sounds.begin(), result.sounds.end(),
                    [](const SoundRegion& sound) { return sound.reading.score >= kLikelyAudio; }));
  // Said only when some are not: the greyed rows.
  if (likely != found) {
    status += QStringLiteral(", %1 likely").arg(likely);
    if (likelyOnly) status += QStringLiteral(" (the others hidden: see \"Likely only\")");
  }
  status += QStringLiteral(".");
  // As for the guesses: a rate is offered, never put in the box.
  if (std::any_of(result.rates.begin(), result.rates.end(),
                  [](const RateEstimate& rates) { return !rates.rates.empty(); })) {
    status += kChooseForRates;
  }
  return status;
}

std::vector<FoundRow> SoundRows(const SoundScanResult& result) {
  std::vector<FoundRow> rows;
  rows.reserve(result.sounds.size());
  for (std::size_t i = 0; i < result.sounds.size(); ++i) {
    const SoundRegion& sound = result.sounds[i];
    FoundRow row;
    row.offset = sound.offset;
    row.count = sound.count;
    row.reading = sound.reading;
    if (i < result.rates.size()) row.rates = result.rates[i];
    row.stream = sound.stream;
    row.name = QString::fromStdString(sound.name);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<FoundRow> GuessRows(const FormatGuessResult& result) {
  std::vector<FoundRow> rows;
  rows.reserve(result.guesses.size());
  for (std::size_t i = 0; i < result.guesses.size(); ++i) {
    const FormatGuess& guess = result.guesses[i];
    FoundRow row;
    row.offset = result.start + guess.alignment;
    row.count = result.count > guess.alignment ? result.count - guess.alignment : 0;
    row.reading = guess;
    if (i < result.rates.size()) row.rates = result.rates[i];
    rows.push_back(std::move(row));
  }
  return rows;
}
