#include "ui/error_box.h"

#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "common/show_error.h"
#include "sound/sound_system.h"
#include "ui/window_handle.h"
#include "ui_test_support.h"

namespace {

// Values copied while the box is up, to be compared after it has closed. The defaults differ from
// what the tests expect, so a box that never came cannot pass.
struct ShownBox {
  bool shown = false;
  QString title;
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  Qt::TextFormat labelFormat = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QWidget* parent = nullptr;
};

// Reads back the next modal message box, which show() brings up.
template <typename Show>
ShownBox ReadBox(Show show) {
  ShownBox seen;
  // The handler has to wait before show() runs, because show() comes back only after the box is
  // closed. It writes to seen by reference, which is still alive then.
  OnNextModal<QMessageBox>([&seen](QMessageBox* box) {
    seen.shown = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.format = box->textFormat();
    // This is the object name Qt gives the label inside the box. If it is not found, labelFormat
    // stays AutoText and a comparison with PlainText fails.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      seen.labelFormat = label->textFormat();
    }
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.parent = box->parentWidget();
    box->accept();
  });
  show();
  return seen;
}

// Shows ShowError's box for the formatted text and reads it back.
template <typename... Args>
ShownBox ShowAndRead(const char* format, Args... args) {
  return ReadBox([&] { ShowError(format, args...); });
}

}  // namespace

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    ResetProcessRecords();
    InstallErrorBox();
  }
  // Both presenters are taken out again so that no later message in this process opens a box
  // nobody closes.
  void cleanup() {
    SetErrorPresenter(nullptr);
    SetNoticePresenter(nullptr);
    ResetProcessRecords();
  }

  void criticalBoxWithCaptionTextAndOneButton() {
    const ShownBox box = ShowAndRead("Open for %s failed", "data.bin");
    QVERIFY(box.shown);
    QCOMPARE(box.title, QStringLiteral("MIRVO Error"));
    QCOMPARE(box.text, QStringLiteral("Open for data.bin failed"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  void noticeIsAnInformationBoxWithItsOwnCaption() {
    auto owner = std::make_unique<QWidget>();
    owner->show();
    g_soundSystem.ownerWindow = WindowHandle(owner.get());
    const ShownBox box = ReadBox([] {
      ShowNotice("%s was written as %s; the samples are the same.", "<i>a</i>.wav",
                 "16-bit signed little-endian");
    });
    QVERIFY(box.shown);
    QCOMPARE(box.title, QStringLiteral("MIRVO"));
    QCOMPARE(
        box.text,
        QStringLiteral(
            "<i>a</i>.wav was written as 16-bit signed little-endian; the samples are the same."));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(box.parent, owner.get());
  }

  void ownedByTheRecordedWindowOnly() {
    QCOMPARE(ShowAndRead("no owner yet").parent, static_cast<QWidget*>(nullptr));

    auto owner = std::make_unique<QWidget>();
    owner->show();
    g_soundSystem.ownerWindow = WindowHandle(owner.get());
    QCOMPARE(ShowAndRead("owned").parent, owner.get());

    // A window that is gone owns nothing.
    owner.reset();
    // g_soundSystem still holds the handle of the deleted widget here, so the box must find out
    // that the window is gone rather than use the old handle.
    QCOMPARE(ShowAndRead("owner gone").parent, static_cast<QWidget*>(nullptr));
  }

  void outsideTextIsShownAsItIs_data() {
    QTest::addColumn<QString>("path");
    // Read as rich text, this would lose its tags and show a bold x; the entity row below would
    // turn into "a<b.raw".
    QTest::newRow("markup") << QStringLiteral("<b>x</b>.bin");
    QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry.raw");
    QTest::newRow("entity") << QStringLiteral("a&lt;b.raw");
    QTest::newRow("non-ASCII") << QStringLiteral("Mus\u00e9e/\u65e5\u672c.pcm");
  }

  void outsideTextIsShownAsItIs() {
    QFETCH(QString, path);
    // Keeps the bytes alive during the call, which gets only a pointer to them.
    const QByteArray utf8 = path.toUtf8();
    const ShownBox box = ShowAndRead("Open for %s failed", utf8.constData());
    QCOMPARE(box.text, QStringLiteral("Open for ") + path + QStringLiteral(" failed"));
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(box.labelFormat, Qt::PlainText);
  }

  // A worker's report (a dump's) comes up on the interface thread, and the
  // worker goes on at once: it never waits on a box.
  void aWorkersErrorIsShownByTheInterfaceThread() {
    QThread* boxThread = nullptr;
    QString text;
    std::thread worker([] { ShowError("Writing %s failed", "out.wav"); });
    // Returns with no event handled meanwhile: nothing waited on the box.
    worker.join();
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
      boxThread = QThread::currentThread();
      text = box->text();
      box->accept();
    });
    QTRY_VERIFY_WITH_TIMEOUT(boxThread != nullptr, 20000);
    QCOMPARE(boxThread, qApp->thread());
    QCOMPARE(text, QStringLiteral("Writing out.wav failed"));
  }

  // While held, workers' reports wait; at the hold's end they come up one
  // after the other, in the order raised, errors and notices alike.
  void heldReportsComeUpInOrderWhenTheHoldEnds() {
    QStringList shown;
    auto read = [&shown](QMessageBox* box) {
      shown << box->windowTitle() + ": " + box->text();
      box->accept();
    };
    {
      const HeldReports held;
      std::thread worker([] {
        ShowError("first %d", 1);
        ShowNotice("second %d", 2);
      });
      worker.join();
      // The queued showing runs, and finds the reports held.
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      QVERIFY(QApplication::activeModalWidget() == nullptr);
      QVERIFY(shown.isEmpty());
      OnNextModal<QMessageBox>([read, &shown](QMessageBox* box) {
        read(box);
        OnNextModal<QMessageBox>(read);
      });
    }
    QCOMPARE(shown, QStringList({QStringLiteral("MIRVO Error: first 1"),
                                 QStringLiteral("MIRVO: second 2")}));
  }
};

QTEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
