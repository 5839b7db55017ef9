/*
 * Checks three text-reading functions directly, with no dialog involved. The two number tables
 * share many texts, so side by side they show where ReadRangeText departs from ReadNumberText: it
 * takes hex and unit suffixes, and it keeps large plain values when the length passed with them is
 * large. Qt Test calls a _data slot first and then runs the slot of the same name once per row, so
 * the name and type in a QFETCH must match an addColumn.
 */
#include "ui/number_box.h"

#include <QTest>

class NumberBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void readsLikeTheDialogsBoxes_data();
  void readsLikeTheDialogsBoxes();
  void rangeBoxesTakeTheCommandLinesByteSizes_data();
  void rangeBoxesTakeTheCommandLinesByteSizes();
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
  // The low 32 bits are kept and read as signed: -2147483649 + 4294967296 = 2147483647, just as
  // 4294967298 - 4294967296 = 2 two rows up.
  QTest::newRow("minus wraps too") << QStringLiteral("-2147483649") << 2147483647;
  QTest::newRow("white space of every kind") << QStringLiteral("\t\n\v\f\r 12") << 12;
  QTest::newRow("two signs") << QStringLiteral("+-3") << 0;
  // Only the first 255 characters count. Here the spaces use them all and the digits are never
  // reached; 254 spaces leave room for one digit, and 250 leave room for five.
  QTest::newRow("255 spaces, then digits") << QString(255, u' ') + QStringLiteral("42") << 0;
  QTest::newRow("254 spaces, then 7") << QString(254, u' ') + QStringLiteral("7") << 7;
  QTest::newRow("digits cut at 255") << QString(250, u' ') + QStringLiteral("1234567") << 12345;
}

void NumberBoxTest::readsLikeTheDialogsBoxes() {
  QFETCH(QString, text);
  QFETCH(int, value);
  QCOMPARE(ReadNumberText(text), value);
}

// The offset and count boxes: every text reads as the other boxes read it,
// except hex and units, and, for a file beyond the 32-bit range only, plain
// digits past it.
void NumberBoxTest::rangeBoxesTakeTheCommandLinesByteSizes_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qulonglong>("length");
  QTest::addColumn<qlonglong>("value");
  constexpr qulonglong kSmall = 1000;
  // Past 2147483647, the largest signed 32-bit value, so this length selects the reading that does
  // not wrap.
  constexpr qulonglong kLarge = 3000000000;
  QTest::newRow("digits") << QStringLiteral("300") << kSmall << 300LL;
  QTest::newRow("space and minus") << QStringLiteral(" -5") << kSmall << -5LL;
  QTest::newRow("unit after the digits") << QStringLiteral("44100Hz") << kSmall << 44100LL;
  QTest::newRow("exponent") << QStringLiteral("1e3") << kSmall << 1LL;
  QTest::newRow("empty") << QString() << kLarge << 0LL;
  QTest::newRow("wraps past 2^31 in a small file")
      << QStringLiteral("2147483648") << kSmall << -2147483648LL;
  QTest::newRow("wraps past 2^32 in a small file") << QStringLiteral("4294967298") << kSmall << 2LL;
  QTest::newRow("past 2^31 in a large file")
      << QStringLiteral("2147483648") << kLarge << 2147483648LL;
  QTest::newRow("past 2^32 in a large file")
      << QStringLiteral("4294967298") << kLarge << 4294967298LL;
  QTest::newRow("hex") << QStringLiteral("0x493E0") << kSmall << 300000LL;
  QTest::newRow("hex, spaces around") << QStringLiteral("  0x10 ") << kSmall << 16LL;
  // A bare letter counts in powers of 1024, 64 * 1024 = 65536, while a letter with B counts in
  // powers of 1000, 100 * 1000 = 100000.
  QTest::newRow("K") << QStringLiteral("64K") << kSmall << 65536LL;
  QTest::newRow("kB") << QStringLiteral("100kB") << kSmall << 100000LL;
  QTest::newRow("G beyond 32 bits") << QStringLiteral("3G") << kSmall << 3221225472LL;
  QTest::newRow("TB") << QStringLiteral("2TB") << kLarge << 2000000000000LL;
  // The z spoils the hex form, so the text falls back to the plain reading, which stops at the x
  // and gives 0.
  QTest::newRow("hex with junk reads as before") << QStringLiteral("0x10z") << kSmall << 0LL;
}

void NumberBoxTest::rangeBoxesTakeTheCommandLinesByteSizes() {
  QFETCH(QString, text);
  QFETCH(qulonglong, length);
  QFETCH(qlonglong, value);
  QCOMPARE(ReadRangeText(text, length), value);
}

void NumberBoxTest::fileNameIsCutAndKeptOtherwise() {
  QCOMPARE(ReadFileNameText(QStringLiteral(" a b.bin ")), QByteArray(" a b.bin "));
  const QString longName(1030, u'x');
  QCOMPARE(ReadFileNameText(longName).size(), 1023);
}

QTEST_APPLESS_MAIN(NumberBoxTest)
#include "number_box_test.moc"
