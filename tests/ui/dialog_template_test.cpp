/*
 * Checks that the dialogs are laid out from templates in dialog units, scaled by base units
 * measured from the application font. The first tests pin the conversion and the font measurement
 * with plain numbers. The later ones build real dialogs and compare each control's geometry with
 * its template rectangle put through the same conversion. Resizing is checked against the sizes at
 * opening, and the last test changes the application font, which has to happen before a dialog is
 * constructed for its layout to follow.
 */
#include "ui/dialog_template.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <utility>
#include <vector>

#include "ui/about_dlg.h"
#include "ui/dialog_templates.h"
#include "ui/file_map_widget.h"
#include "ui/raw_audio_dlg.h"
#include "ui/resource.h"

class DialogTemplateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { QApplication::setFont(QFont()); }

  void dialogUnitsRoundToPixels_data() {
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // Base units 6 x 13: x scales by 1.5, y by 1.625.
    QTest::newRow("exact") << QRect(0, 0, 4, 8) << QRect(0, 0, 6, 13);
    // x is 1 * 1.5 = 1.5, giving 2, and the width 3 * 1.5 = 4.5, giving 5; y and height are both 4
    // * 1.625 = 6.5, giving 7. Position and size are rounded separately: the right edge lands on 2
    // + 5 = 7, although 4 units alone would make 6.
    QTest::newRow("halves round up") << QRect(1, 4, 3, 4) << QRect(2, 7, 5, 7);
    // 7 * 1.5 = 10.5 goes up to 11, while 5 * 1.625 = 8.125 and 98 * 1.625 = 159.25 go down to 8
    // and 159.
    QTest::newRow("the main dialog") << QRect(7, 5, 230, 98) << QRect(11, 8, 345, 159);
  }

  void dialogUnitsRoundToPixels() {
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    QCOMPARE(MapDialogRect(units, DialogBaseUnits{6, 13}), pixels);
  }

  void baseUnitsComeFromTheFont() {
    QFont font = QApplication::font();
    font.setPixelSize(20);
    const QFontMetrics metrics(font);
    const DialogBaseUnits base = MeasureDialogFont(font);
    const double average = metrics.horizontalAdvance(QStringLiteral(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                           52.0;
    // The horizontal base unit is a whole number of pixels, the average width of the 52 letters.
    // Half a pixel is the most that rounding can take it away from the exact average.
    QVERIFY(std::abs(base.x - average) <= 0.5);
    QCOMPARE(base.y, metrics.height());
  }

  void controlsStandWhereTheTemplateSays() {
    CRawAudioDlg dlg;
    const DialogBaseUnits base = MeasureDialogFont(QApplication::font());
    // 98 units of controls, the encoding and the guesses, then the file map
    // below them.
    QCOMPARE(dlg.size(), MapDialogRect(QRect(0, 0, 230, 255), base).size());
    QVERIFY(kMainDialogMapArea.y >= 98);
    for (const DialogItem& item : kMainDialogTemplate.items) {
      QVERIFY(item.y + item.h <= kMainDialogMapArea.y);
    }
    for (const DialogItem& item : kMainDialogTemplate.items) {
      // The labels share this id, so GetDlgItem() cannot tell one from another.
      if (item.id == IDC_STATIC) continue;
      QCOMPARE(dlg.GetDlgItem(item.id)->geometry(),
               MapDialogRect(QRect(item.x, item.y, item.w, item.h), base));
    }
    QCOMPARE(dlg.GetDlgItemText(IDOK), QStringLiteral("E&xit"));
    QVERIFY(qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_FILENAME)) != nullptr);
    // Labels are plain text; today's six have no access key of their own, the
    // encoding lists' labels give theirs to the list after them.
    const QList<QLabel*> labels = dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    // Seven without an access key, counted below, and the two that belong to the encoding and byte
    // order lists. Only direct children count, so a label inside another widget would not change
    // the number.
    QCOMPARE(labels.size(), 9);
    int plain = 0;
    for (const QLabel* label : labels) {
      QCOMPARE(label->textFormat(), Qt::PlainText);
      if (label->text().contains(QLatin1Char('&'))) continue;
      QVERIFY(label->buddy() == nullptr);
      ++plain;
    }
    QCOMPARE(plain, 7);  // today's six and the guesses' status line
    // A label cannot take the focus for its access key itself; Qt passes it to the buddy. Without
    // the buddy Alt+N and Alt+R would do nothing.
    for (const auto& [text, id] :
         {std::pair{"E&ncoding:", IDC_ENCODING}, std::pair{"Byte o&rder:", IDC_BYTE_ORDER}}) {
      const auto found = std::find_if(labels.begin(), labels.end(), [&](const QLabel* label) {
        return label->text() == QString::fromUtf8(text);
      });
      QVERIFY(found != labels.end());
      QCOMPARE((*found)->buddy(), dlg.GetDlgItem(id));
    }
  }

  // The dialog grew around them: today's controls keep their rectangles.
  void todaysControlsStayPut_data() {
    // The rectangles are written out here instead of being read from the template, so moving a
    // control in the template makes its row fail.
    QTest::addColumn<int>("id");
    QTest::addColumn<QRect>("units");
    QTest::newRow("Exit") << IDOK << QRect(175, 76, 46, 16);
    QTest::newRow("Listen") << IDC_LISTEN << QRect(128, 59, 46, 16);
    QTest::newRow("channels") << IDC_CHANNELS << QRect(82, 54, 43, 12);
    QTest::newRow("bits") << IDC_BITS << QRect(82, 67, 43, 12);
    QTest::newRow("rate") << IDC_RATE << QRect(82, 80, 43, 12);
    QTest::newRow("Stop") << IDC_STOP << QRect(128, 76, 46, 16);
    QTest::newRow("file name") << IDC_FILENAME << QRect(49, 8, 119, 12);
    QTest::newRow("offset") << IDC_OFFSET << QRect(179, 26, 43, 12);
    QTest::newRow("count") << IDC_LENGTH << QRect(179, 39, 43, 12);
    QTest::newRow("Browse") << IDC_BROWSE << QRect(171, 7, 52, 16);
    QTest::newRow("Dump") << IDC_DUMP << QRect(175, 59, 46, 16);
  }

  void todaysControlsStayPut() {
    QFETCH(int, id);
    QFETCH(QRect, units);
    CRawAudioDlg dlg;
    QCOMPARE(dlg.GetDlgItem(id)->geometry(),
             MapDialogRect(units, MeasureDialogFont(QApplication::font())));
  }

  // Growing the window gives the map every pixel more; today's controls and
  // the rest keep their rectangles, the guesses take the width. It never
  // gets smaller than it opens.
  void growingTheWindowGrowsOnlyTheMap_data() {
    QTest::addColumn<QSize>("more");
    QTest::newRow("wider") << QSize(300, 0);
    QTest::newRow("taller") << QSize(0, 250);
    QTest::newRow("both") << QSize(517, 333);
    // The size expected is first.expandedTo(first + more), which is the first size again. `grown`
    // is then 0 x 0 and nothing may have moved.
    QTest::newRow("smaller than at first") << QSize(-100, -80);
  }

  void growingTheWindowGrowsOnlyTheMap() {
    QFETCH(QSize, more);
    const DialogBaseUnits base = MeasureDialogFont(QApplication::font());
    auto at = [&](const DialogItem& item) {
      return MapDialogRect(QRect(item.x, item.y, item.w, item.h), base);
    };
    CRawAudioDlg dlg;
    dlg.show();
    const QSize first = dlg.size();
    const QRect firstMap = dlg.FileMap()->geometry();
    QCOMPARE(firstMap, at(kMainDialogMapArea));
    const QRect firstStrip = dlg.FileMap()->StripRect();
    // Compared by position with a second walk over the children further down, so no direct child
    // may be added or removed in between.
    std::vector<QRect> before;
    for (QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      before.push_back(child->geometry());
    }

    dlg.resize(first + more);
    // The window system may apply a new size only after some turns of the event loop, so this
    // waits for it.
    QTRY_COMPARE(dlg.size(), first.expandedTo(first + more));
    const QSize grown = dlg.size() - first;
    // adjusted() with zeros in front keeps the top left corner and moves only the right and bottom
    // edges.
    QCOMPARE(dlg.FileMap()->geometry(), firstMap.adjusted(0, 0, grown.width(), grown.height()));
    QCOMPARE(dlg.FileMap()->StripRect().size(), firstStrip.size() + grown);
    for (const DialogItem& item : kMainDialogTemplate.items) {
      if (item.id == IDC_STATIC) continue;
      const QRect wanted = item.id == IDC_GUESS_LIST || item.id == IDC_GUESS_STATUS
                               ? at(item).adjusted(0, 0, grown.width(), 0)
                               : at(item);
      QCOMPARE(dlg.GetDlgItem(item.id)->geometry(), wanted);
    }
    // Labels too, as they were laid out for the font.
    std::size_t i = 0;
    for (QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // The index advances before the controls that stretch are skipped, or each later child would
      // be compared with its neighbour's rectangle.
      const QRect was = before[i++];
      if (child == dlg.FileMap() || child == dlg.GetDlgItem(IDC_GUESS_LIST) ||
          child == dlg.GetDlgItem(IDC_GUESS_STATUS)) {
        continue;
      }
      QCOMPARE(child->geometry(), was);
    }
    // Back to the first size: everything as it opened.
    dlg.resize(first);
    QTRY_COMPARE(dlg.size(), first);
    QCOMPARE(dlg.FileMap()->geometry(), firstMap);
    QVERIFY(dlg.FileMap()->StripRect().height() > 0);
  }

  // The font doubles from 11 to 22 pixels, so the dialogs should come out about twice as large.
  // Asking for more than one and a half times leaves room for rounding and for letter widths that
  // do not scale exactly.
  void dialogsGrowWithTheDesktopFont() {
    QSize mainSmall;
    QSize aboutSmall;
    {
      QFont font = QApplication::font();
      font.setPixelSize(11);
      QApplication::setFont(font);
      mainSmall = CRawAudioDlg().size();
      aboutSmall = CAboutDlg().size();
    }
    QFont font = QApplication::font();
    font.setPixelSize(22);
    QApplication::setFont(font);
    const QSize mainLarge = CRawAudioDlg().size();
    const QSize aboutLarge = CAboutDlg().size();
    QVERIFY(mainLarge.width() > mainSmall.width() * 3 / 2);
    QVERIFY(mainLarge.height() > mainSmall.height() * 3 / 2);
    QVERIFY(aboutLarge.width() > aboutSmall.width() * 3 / 2);
  }
};

QTEST_MAIN(DialogTemplateTest)
#include "dialog_template_test.moc"
