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
      if (item.id == IDC_STATIC) continue;
      const QRect rect = MapDialogRect(QRect(item.x, item.y, item.w, item.h), base);
      const QRect geometry = dlg.GetDlgItem(item.id)->geometry();
      if (item.id == IDC_OFFSET || item.id == IDC_LENGTH) {
        // The range boxes reach into the free room before them, for 13
        // digits, and end where the template says.
        QCOMPARE(geometry.top(), rect.top());
        QCOMPARE(geometry.bottom(), rect.bottom());
        QCOMPARE(geometry.right(), rect.right());
        QVERIFY(geometry.left() <= rect.left());
        continue;
      }
      QCOMPARE(geometry, rect);
    }
    QCOMPARE(dlg.GetDlgItemText(IDOK), QStringLiteral("E&xit"));
    QVERIFY(qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_FILENAME)) != nullptr);
    // Labels are plain text; today's six have no access key of their own, the
    // encoding lists' labels give theirs to the list after them.
    const QList<QLabel*> labels = dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(labels.size(), 9);
    int plain = 0;
    for (const QLabel* label : labels) {
      QCOMPARE(label->textFormat(), Qt::PlainText);
      if (label->text().contains(QLatin1Char('&'))) continue;
      QVERIFY(label->buddy() == nullptr);
      ++plain;
    }
    QCOMPARE(plain, 7);  // today's six and the guesses' status line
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
    const QRect rect = MapDialogRect(units, MeasureDialogFont(QApplication::font()));
    QRect geometry = dlg.GetDlgItem(id)->geometry();
    // The range boxes reach left into the free room before them, for 13 digits.
    if (id == IDC_OFFSET || id == IDC_LENGTH) {
      QVERIFY(geometry.left() <= rect.left());
      geometry.setLeft(rect.left());
    }
    QCOMPARE(geometry, rect);
  }

  // Growing the window: the file box, the status line and the list take
  // the width, the offset and count boxes up to 13 digits, and the buttons
  // keep to the right edge; the list and the map share the height as they
  // open. No control leaves the window or covers another, whatever the size;
  // it never gets smaller than it opens.
  void theLayoutGrowsAndStaysWhole_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("the first size") << QSize();
    QTest::newRow("1000 x 700") << QSize(1000, 700);
    QTest::newRow("1500 x 950") << QSize(1500, 950);
    QTest::newRow("smaller than at first") << QSize(200, 150);
  }

  void theLayoutGrowsAndStaysWhole() {
    QFETCH(QSize, size);
    const DialogBaseUnits base = MeasureDialogFont(QApplication::font());
    auto at = [&](int id) {
      for (const DialogItem& item : kMainDialogTemplate.items) {
        if (item.id == id) return MapDialogRect(QRect(item.x, item.y, item.w, item.h), base);
      }
      return QRect();
    };
    CRawAudioDlg dlg;
    dlg.show();
    const QSize first = dlg.size();
    const QRect firstMap = dlg.FileMap()->geometry();
    const QRect firstOffset = dlg.GetDlgItem(IDC_OFFSET)->geometry();
    QCOMPARE(firstMap, MapDialogRect(QRect(kMainDialogMapArea.x, kMainDialogMapArea.y,
                                           kMainDialogMapArea.w, kMainDialogMapArea.h),
                                     base));
    // Every control shown, as when the list holds sounds with a rate.
    for (const int id : {IDC_USE_RATE, IDC_EXTRACT_ALL}) dlg.GetDlgItem(id)->show();
    if (size.isValid()) dlg.resize(size);
    const QSize wanted = size.isValid() ? first.expandedTo(size) : first;
    QTRY_COMPARE(dlg.size(), wanted);
    const int wider = wanted.width() - first.width();
    const int taller = wanted.height() - first.height();

    std::vector<QWidget*> shown;
    for (QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->isVisible() || child->isWindow()) continue;
      QVERIFY2(dlg.rect().contains(child->geometry()), qPrintable(child->objectName()));
      shown.push_back(child);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        QVERIFY2(!shown[i]->geometry().intersects(shown[j]->geometry()),
                 qPrintable(QStringLiteral("%1 and %2")
                                .arg(shown[i]->metaObject()->className(),
                                     shown[j]->metaObject()->className())));
      }
    }
    QCOMPARE(dlg.GetDlgItem(IDC_FILENAME)->width(), at(IDC_FILENAME).width() + wider);
    for (const int id : {IDOK, IDC_LISTEN, IDC_STOP, IDC_BROWSE, IDC_DUMP, IDC_GUESS}) {
      QCOMPARE(dlg.GetDlgItem(id)->geometry(), at(id).translated(wider, 0));
    }
    // The format boxes and lists stay where they open.
    for (const int id : {IDC_CHANNELS, IDC_BITS, IDC_RATE, IDC_ENCODING, IDC_BYTE_ORDER}) {
      QCOMPARE(dlg.GetDlgItem(id)->geometry(), at(id));
    }
    QCOMPARE(dlg.GetDlgItem(IDC_OFFSET)->geometry().right(), at(IDC_OFFSET).right() + wider);
    QWidget* offset = dlg.GetDlgItem(IDC_OFFSET);
    const int digits = offset->fontMetrics().horizontalAdvance(QStringLiteral("3221225472000"));
    if (wider >= digits) QVERIFY(offset->width() > digits);
    const QRect list = dlg.GetDlgItem(IDC_GUESS_LIST)->geometry();
    const QRect map = dlg.FileMap()->geometry();
    QCOMPARE(list.height() + map.height(),
             at(IDC_GUESS_LIST).height() + firstMap.height() + taller);
    QCOMPARE(map.bottom(), firstMap.bottom() + taller);
    QCOMPARE(map.width(), firstMap.width() + wider);
    // The map keeps its share of the height, to a pixel or two.
    const double share =
        static_cast<double>(firstMap.height()) / (firstMap.height() + at(IDC_GUESS_LIST).height());
    QVERIFY(std::abs(map.height() - share * (list.height() + map.height())) <= 2.0);

    // Back to the first size: everything as it opened.
    dlg.resize(first);
    QTRY_COMPARE(dlg.size(), first);
    QCOMPARE(dlg.FileMap()->geometry(), firstMap);
    QCOMPARE(dlg.GetDlgItem(IDC_GUESS_LIST)->geometry(), at(IDC_GUESS_LIST));
    QCOMPARE(dlg.GetDlgItem(IDC_OFFSET)->geometry(), firstOffset);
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
