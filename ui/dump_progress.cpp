#include "ui/dump_progress.h"

#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "source/raw_source.h"
#include "source/wav_dump.h"
#include "ui/background_job.h"
#include "ui/error_box.h"
#include "ui/file_map_widget.h"

namespace {

// A dump shorter than this shows no box at all.
constexpr int kBoxDelayMs = 250;
constexpr int kSteps = 1000;

}  // namespace

DumpResult RunDump(QWidget* owner, BackgroundJob& job, const QString& target,
                   const DumpWrite& write) {
  // What the writer reports (a failure, the note that samples were
  // converted) comes up once the progress box has gone, never beside it.
  const HeldReports held;
  DumpResult result;
  result.bytes = static_cast<uint64_t>(std::max<int64_t>(g_sourceSelection.byteCount, 0));

  QDialog box(owner);
  box.setWindowTitle(QStringLiteral("MIRVO"));
  box.setModal(true);
  auto* layout = new QVBoxLayout(&box);
  auto* label =
      new QLabel(QStringLiteral("Writing %1 ...").arg(QFileInfo(target).fileName()), &box);
  label->setTextFormat(Qt::PlainText);
  auto* bar = new QProgressBar(&box);
  bar->setRange(0, kSteps);
  bar->setValue(0);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &box);
  layout->addWidget(label);
  layout->addWidget(bar);
  layout->addWidget(cancel, 0, Qt::AlignRight);

  enum class Phase { kQuiet, kShown, kCancelled };
  Phase phase = Phase::kQuiet;
  bool done = false;
  QEventLoop loop;
  // Escape and the close button cancel as the button does.
  auto cancelNow = [&] {
    if (phase == Phase::kCancelled) return;
    phase = Phase::kCancelled;
    job.RequestStop();
    label->setText(QStringLiteral("Cancelling..."));
    cancel->setEnabled(false);
    loop.quit();
  };
  QObject::connect(cancel, &QPushButton::clicked, &box, cancelNow);
  QObject::connect(&box, &QDialog::rejected, &box, cancelNow);
  QObject::connect(&job, &BackgroundJob::Finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(kBoxDelayMs, &loop, [&] {
    if (done || phase != Phase::kQuiet) return;
    phase = Phase::kShown;
    box.show();
    loop.quit();
  });

  auto written = std::make_shared<std::atomic<bool>>(false);
  auto shownStep = std::make_shared<int>(-1);  // touched on the interface thread only
  job.Start([&write, written, shownStep, bar](const BackgroundJob::Context& context) {
    const DumpProgress progress = [&context, shownStep, bar](uint64_t done, uint64_t total) {
      const int step = total == 0 ? kSteps : static_cast<int>(done * kSteps / total);
      context.Post([shownStep, bar, step] {
        if (step == *shownStep) return;
        *shownStep = step;
        bar->setValue(step);
      });
    };
    written->store(write(progress, context.stop()));
  });
  // Until the box is up, and again once Cancel was pressed, the dialog takes
  // no input: the dump has the one source of the process to itself. Input
  // that arrives meanwhile waits for the dump's end.
  while (!done) {
    loop.exec(phase == Phase::kShown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }
  box.hide();
  job.Cancel();  // nothing it posted is left, but the box's widgets go now
  result.cancelled = phase == Phase::kCancelled && !written->load();
  result.written = written->load();
  return result;
}

QString DumpFileName(const QString& sourcePath, uint64_t start, uint64_t count,
                     uint64_t sourceLength) {
  QString name = QFileInfo(sourcePath).fileName();
  if (name.isEmpty()) name = QStringLiteral("dump");
  name += QStringLiteral("-0x%1").arg(QString::number(start, 16).toUpper());
  if (start + count < sourceLength) {
    name += QStringLiteral("-0x%1").arg(QString::number(start + count, 16).toUpper());
  }
  return name + QStringLiteral(".wav");
}

QString DescribeDump(const QString& target, uint64_t bytes, uint64_t bytesPerSecond) {
  QString text =
      QStringLiteral("Wrote %1: %2 bytes").arg(QFileInfo(target).fileName(), GroupedNumber(bytes));
  if (bytesPerSecond != 0) {
    text += QStringLiteral(", %1 seconds")
                .arg(QString::number(
                    static_cast<double>(bytes) / static_cast<double>(bytesPerSecond), 'f', 2));
  }
  return text + QStringLiteral(".");
}
