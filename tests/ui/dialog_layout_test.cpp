// The main dialog at its first size, at a large one and at a tall narrow
// one: every control inside the window, and no readout showing a number
// with digits cut off. Also the cutting of a readout between its words.

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include "support/temp_dir.h"
#include "ui/elided_label.h"
#include "ui/file_map_widget.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

// The words of text that hold a digit.
QStringList Numbers(const QString& text) {
  QStringList numbers;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (word.contains(QRegularExpression(QStringLiteral("[0-9]")))) numbers << word;
  }
  return numbers;
}

// Every number shown is one of the whole text's, as it stands there.
bool NoNumberCut(const QString& shown, const QString& whole) {
  const QStringList all = whole.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (const QString& number : Numbers(shown)) {
    if (!all.contains(number)) return false;
  }
  return true;
}

}  // namespace

class DialogLayoutTest : public DialogTestBase {
  Q_OBJECT

 private Q_SLOTS:
  void init() { StartTest(); }
  void cleanup() { EndTest(); }

  void aCutReadoutKeepsItsNumbersWhole_data();
  void aCutReadoutKeepsItsNumbersWhole();
  void everyControlFitsAndNoReadoutCutsANumber_data();
  void everyControlFitsAndNoReadoutCutsANumber();
};

void DialogLayoutTest::aCutReadoutKeepsItsNumbersWhole_data() {
  QTest::addColumn<QString>("whole");
  QTest::addColumn<int>("widthInDigits");  // 0: the width of room
  QTest::addColumn<QString>("room");
  QTest::addColumn<QString>("cut");  // empty: not checked
  const QString status = QStringLiteral(
      "132 sounds found in bytes 3,221,225,472 to 3,221,324,999, 25 likely. Choose one to be "
      "offered the likeliest of its rates.");
  const QString none;
  QTest::newRow("room for all") << status << 400 << none << none;
  QTest::newRow("a little short") << status << 90 << none << none;
  QTest::newRow("half") << status << 50 << none << none;
  QTest::newRow("a few words") << status << 20 << none << none;
  QTest::newRow("one number's room")
      << QStringLiteral("all 3,221,225,472 bytes") << 14 << none << none;
  QTest::newRow("less than any word")
      << QStringLiteral("selection 3,221,225,472 bytes") << 3 << none << none;
  // Room for either end's word alone: the start's comes first.
  QTest::newRow("the start first")
      << QStringLiteral("all 3,221,225,472 bytes") << 0 << QStringLiteral("\u2026 bytes")
      << QStringLiteral("all \u2026");
}

void DialogLayoutTest::aCutReadoutKeepsItsNumbersWhole() {
  QFETCH(QString, whole);
  QFETCH(int, widthInDigits);
  QFETCH(QString, room);
  QLabel label;
  const QFontMetrics metrics = label.fontMetrics();
  const int width = widthInDigits > 0 ? metrics.horizontalAdvance(QLatin1Char('0')) * widthInDigits
                                      : metrics.horizontalAdvance(room);
  ShowElided(label, whole, width);
  const QString shown = label.text();
  QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
  QVERIFY2(NoNumberCut(shown, whole), qPrintable(shown));
  QCOMPARE(WholeText(label), whole);
  if (shown == whole) {
    QCOMPARE(label.toolTip(), QString());
    QVERIFY(metrics.horizontalAdvance(whole) <= width);
    return;
  }
  QCOMPARE(label.toolTip(), whole);
  QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
  QFETCH(QString, cut);
  if (!cut.isEmpty()) QCOMPARE(shown, cut);
  // As much as fits: one more word from either end would not.
  const QStringList words = whole.split(QLatin1Char(' '));
  const QStringList parts = shown.split(QLatin1Char(' '));
  const qsizetype mark = parts.indexOf(QString(QChar(0x2026)));
  QVERIFY(mark >= 0);
  const qsizetype head = mark;
  const qsizetype tail = parts.size() - mark - 1;
  QCOMPARE(parts.mid(0, head), words.mid(0, head));
  QCOMPARE(parts.mid(mark + 1), words.mid(words.size() - tail));
  QStringList longer = parts;
  longer.insert(mark, words[head]);
  QVERIFY(metrics.horizontalAdvance(longer.join(QLatin1Char(' '))) > width);
  longer = parts;
  longer.insert(mark + 1, words[words.size() - tail - 1]);
  QVERIFY(metrics.horizontalAdvance(longer.join(QLatin1Char(' '))) > width);
}

void DialogLayoutTest::everyControlFitsAndNoReadoutCutsANumber_data() {
  QTest::addColumn<QSize>("size");  // invalid: the first size; width 0: the first width
  QTest::newRow("the first size") << QSize();
  QTest::newRow("1500 x 950") << QSize(1500, 950);
  QTest::newRow("tall and narrow") << QSize(0, 1400);
}

void DialogLayoutTest::everyControlFitsAndNoReadoutCutsANumber() {
  QFETCH(QSize, size);
  // A 3 GiB file, all holes, and a range near its end: the numbers are as
  // long as a large image's.
  const std::string path = temp_->File("large.img");
  WriteFileBytes(path, {});
  std::filesystem::resize_file(path, 3221225472ull + 400000);
  Open();
  const QSize first = dlg_->size();
  if (!size.isValid()) size = first;
  if (size.width() == 0) size.setWidth(first.width());
  dlg_->resize(size);
  QTRY_COMPARE(dlg_->size(), size);
  dlg_->SetDlgItemText(IDC_FILENAME, QString::fromStdString(path));
  dlg_->SetDlgItemText(IDC_OFFSET, QStringLiteral("3221225472"));
  dlg_->SetDlgItemText(IDC_LENGTH, QStringLiteral("300000"));
  QTest::mouseClick(Button(IDC_FIND_SOUNDS), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg_->SoundScanner()->Running(), 60000);
  const QString status = dlg_->GetDlgItemText(IDC_GUESS_STATUS);
  QVERIFY2(status.contains(QStringLiteral("3,221,225,472")), qPrintable(status));
  FileMapWidget* map = dlg_->FileMap();
  QTRY_VERIFY_WITH_TIMEOUT(map->Picture().length != 0, 60000);
  // A large file's many sounds, as a search of it would list them.
  SoundScanResult many;
  for (int i = 0; i < 132; ++i) {
    SoundRegion& sound = many.sounds.emplace_back();
    sound.offset = 3221225472ull + 2000ull * static_cast<uint64_t>(i);
    sound.count = 1000;
    sound.reading.layout = {SampleEncoding::kSigned, 16, ByteOrder::kLittle};
    sound.reading.score = i < 25 ? 0.9 : 0.2;
  }
  auto* rows = qobject_cast<FoundRowsModel*>(
      static_cast<QSortFilterProxyModel*>(dlg_->SoundTable()->model())->sourceModel());
  QVERIFY(rows != nullptr);
  rows->SetRows(SoundRows(many));
  QCOMPARE(dlg_->RowCount()->text(), QStringLiteral("132 sounds, 25 likely"));
  QVERIFY(dlg_->RowCount()->isVisibleTo(dlg_.get()));
  QVERIFY(dlg_->LikelyOnlyBox()->isVisibleTo(dlg_.get()));

  // Inside the window, every control of it and of the map.
  QList<QWidget*> controls = dlg_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QLabel* label : map->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) controls << label;
  controls << dlg_->RowCount() << dlg_->LikelyOnlyBox();
  for (QWidget* control : controls) {
    if (!control->isVisibleTo(dlg_.get())) continue;
    const QRect rect(control->mapTo(dlg_.get(), QPoint(0, 0)), control->size());
    QVERIFY2(dlg_->rect().contains(rect), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                         .arg(control->metaObject()->className())
                                                         .arg(rect.x())
                                                         .arg(rect.y())
                                                         .arg(rect.width())
                                                         .arg(rect.height())));
  }

  // The readouts: their numbers whole, and no text wider than its place.
  for (QLabel* readout :
       {static_cast<QLabel*>(dlg_->GetDlgItem(IDC_GUESS_STATUS)), map->CaptionLabel(),
        map->SelectionLabel(), map->ReadoutLabel(), dlg_->RowCount()}) {
    if (!readout->isVisibleTo(dlg_.get())) continue;
    const QString shown = readout->text();
    QVERIFY2(readout->fontMetrics().horizontalAdvance(shown) <= readout->contentsRect().width(),
             qPrintable(shown));
    QVERIFY2(NoNumberCut(shown, WholeText(*readout)), qPrintable(shown));
  }
  // The offset and count boxes: 13 digits at every size.
  for (const int id : {IDC_OFFSET, IDC_LENGTH}) {
    QLineEdit* box = Edit(id);
    box->setText(QStringLiteral("3221225472000"));
    QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) + 10 <= box->width(),
             qPrintable(QStringLiteral("%1: %2 pixels").arg(id).arg(box->width())));
  }
  // The count box's label, which gives it that room, shows all its words
  // beside the box, on no other control.
  const QString countText = QStringLiteral("Read x bytes from offset (0 means to end of file):");
  QLabel* countLabel = nullptr;
  for (QLabel* label : dlg_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (WholeText(*label) == countText) countLabel = label;
  }
  QVERIFY(countLabel != nullptr);
  QCOMPARE(countLabel->text(), countText);
  const int needed = countLabel->wordWrap() ? countLabel->heightForWidth(countLabel->width())
                                            : countLabel->fontMetrics().height();
  QVERIFY2(needed <= countLabel->height(), qPrintable(QString::number(countLabel->height())));
  if (!countLabel->wordWrap()) {
    QVERIFY(countLabel->fontMetrics().horizontalAdvance(countText) <= countLabel->width());
  }
  QVERIFY(countLabel->geometry().right() < Edit(IDC_LENGTH)->x());
  for (QWidget* control : dlg_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control == countLabel || !control->isVisibleTo(dlg_.get())) continue;
    QVERIFY2(!control->geometry().intersects(countLabel->geometry()),
             qPrintable(QStringLiteral("%1 at %2,%3")
                            .arg(control->metaObject()->className())
                            .arg(control->x())
                            .arg(control->y())));
  }
}

QTEST_MAIN(DialogLayoutTest)
#include "dialog_layout_test.moc"
