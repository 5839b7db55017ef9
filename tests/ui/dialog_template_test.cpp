#include "ui/dialog_template.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/about_dlg.h"
#include "ui/dialog_templates.h"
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
    QTest::newRow("halves round up") << QRect(1, 4, 3, 4) << QRect(2, 7, 5, 7);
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
    QVERIFY(std::abs(base.x - average) <= 0.5);
    QCOMPARE(base.y, metrics.height());
  }

  void controlsStandWhereTheTemplateSays() {
    CRawAudioDlg dlg;
    const DialogBaseUnits base = MeasureDialogFont(QApplication::font());
    // 98 units of controls, then the file map below them.
    QCOMPARE(dlg.size(), MapDialogRect(QRect(0, 0, 230, 160), base).size());
    QVERIFY(kMainDialogMapArea.y >= 98);
    for (const DialogItem& item : kMainDialogTemplate.items) {
      if (item.id == IDC_STATIC) continue;
      QCOMPARE(dlg.GetDlgItem(item.id)->geometry(),
               MapDialogRect(QRect(item.x, item.y, item.w, item.h), base));
    }
    QCOMPARE(dlg.GetDlgItemText(IDOK), QStringLiteral("E&xit"));
    QVERIFY(qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_FILENAME)) != nullptr);
    // Labels are plain text with no access key of their own.
    const QList<QLabel*> labels = dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(labels.size(), 6);
    for (const QLabel* label : labels) {
      QCOMPARE(label->textFormat(), Qt::PlainText);
      QVERIFY(label->buddy() == nullptr);
    }
  }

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
