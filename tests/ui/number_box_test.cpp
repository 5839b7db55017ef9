#include "ui/number_box.h"

#include <QTest>

class NumberBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void readsLikeTheDialogsBoxes_data();
  void readsLikeTheDialogsBoxes();
  void fileNameIsCutAndKeptOtherwise();
};

void NumberBoxTest::readsLikeTheDialogsBoxes_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");
  QTest::newRow("unit after the digits") << QStringLiteral("44100Hz") << 44100;
  QTest::newRow("space and minus") << QStringLiteral(" -5") << -5;
  QTest::newRow("plus") << QStringLiteral("+16") << 16;
  QTest::newRow("hex prefix") << QStringLiteral("0x10") << 0;
  QTest::newRow("exponent") << QStringLiteral("1e3") << 1;
  QTest::newRow("empty") << QString() << 0;
  QTest::newRow("wraps past 2^32") << QStringLiteral("4294967298") << 2;
  QTest::newRow("wraps past 2^31") << QStringLiteral("2147483648") << int(-2147483647 - 1);
  QTest::newRow("minus wraps too") << QStringLiteral("-2147483649") << 2147483647;
  QTest::newRow("white space of every kind") << QStringLiteral("\t\n\v\f\r 12") << 12;
  QTest::newRow("two signs") << QStringLiteral("+-3") << 0;
  QTest::newRow("255 spaces, then digits") << QString(255, u' ') + QStringLiteral("42") << 0;
  QTest::newRow("254 spaces, then 7") << QString(254, u' ') + QStringLiteral("7") << 7;
  QTest::newRow("digits cut at 255") << QString(250, u' ') + QStringLiteral("1234567") << 12345;
}

void NumberBoxTest::readsLikeTheDialogsBoxes() {
  QFETCH(QString, text);
  QFETCH(int, value);
  QCOMPARE(ReadNumberText(text), value);
}

void NumberBoxTest::fileNameIsCutAndKeptOtherwise() {
  QCOMPARE(ReadFileNameText(QStringLiteral(" a b.bin ")), QByteArray(" a b.bin "));
  const QString longName(1030, u'x');
  QCOMPARE(ReadFileNameText(longName).size(), 1023);
}

QTEST_APPLESS_MAIN(NumberBoxTest)
#include "number_box_test.moc"
