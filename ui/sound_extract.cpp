#include "ui/sound_extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <memory>
#include <string_view>

#include "common/playback_format.h"
#include "common/show_error.h"
#include "source/raw_source.h"

QString ExtractFileName(const QString& sourcePath, uint64_t offset, int attempt,
                        const QString& extension) {
  QString name = QFileInfo(sourcePath).fileName();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    name = QStringLiteral("sound");
  }
  name += QStringLiteral("@0x") +
          QString::number(offset, 16).toUpper().rightJustified(12, QLatin1Char('0'));
  if (attempt > 1) name += QStringLiteral("-%1").arg(attempt);
  return name + extension;
}

namespace {

// Takes a name no file has yet, by making it, empty; the dump then moves
// the finished file onto it. Empty when none can be made, reported.
QByteArray ReserveName(const QByteArray& sourcePath, const QByteArray& folder, uint64_t offset,
                       const QString& extension) {
  const QString folderName = QFile::decodeName(folder);
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const QByteArray path = QFile::encodeName(
        folderName + QLatin1Char('/') +
        ExtractFileName(QFile::decodeName(sourcePath), offset, attempt, extension));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      ShowErrorBecause(errno, "Could not make a file for the sound at byte %llu in %s.",
                       static_cast<unsigned long long>(offset), folder.constData());
      return {};
    }
  }
  ShowError("Could not make a file for the sound at byte %llu in %s.",
            static_cast<unsigned long long>(offset), folder.constData());
  return {};
}

}  // namespace

bool ExtractSounds(const QByteArray& sourcePath, const QByteArray& folder,
                   const std::vector<SoundRegion>& sounds, const DumpProgress& progress,
                   std::stop_token stop, std::atomic<int>& written,
                   const std::vector<int32_t>& rates) {
  uint64_t total = 0;
  for (const SoundRegion& sound : sounds) total += sound.count;
  uint64_t before = 0;
  bool all = true;
  // Each sound in its own reading; the dialog's format comes back after.
  struct KeepFormat {
    PlaybackFormat kept = g_playbackFormat;
    ~KeepFormat() { g_playbackFormat = kept; }
  } keep;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    const SoundRegion& sound = sounds[i];
    if (stop.stop_requested()) return false;
    // A stream is a file of its own already: its bytes go out unchanged.
    const DumpForm form = sound.stream ? DumpForm::kAsStored : DumpForm::kWave;
    const std::string_view own =
        sound.stream ? CodecInfo(sound.stream->codec).extension : std::string_view(".wav");
    const QByteArray target =
        ReserveName(sourcePath, folder, sound.offset,
                    QString::fromLatin1(own.data(), static_cast<qsizetype>(own.size())));
    if (target.isEmpty()) {
      all = false;
      before += sound.count;
      continue;
    }
    g_playbackFormat.channels = sound.reading.channels;
    g_playbackFormat.bitsPerSample = sound.reading.layout.bits;
    g_playbackFormat.encoding = sound.reading.layout.encoding;
    g_playbackFormat.byteOrder = sound.reading.layout.order;
    g_playbackFormat.samplesPerSecond =
        i < rates.size() && rates[i] > 0 ? rates[i] : keep.kept.samplesPerSecond;
    std::unique_ptr<WaveHeader> header;
    bool done =
        OpenRawSourceRange(sourcePath.constData(), header, static_cast<int64_t>(sound.offset),
                           static_cast<int64_t>(sound.count)) != 0;
    if (done) {
      const DumpProgress step = [&progress, before, total](uint64_t part, uint64_t) {
        if (progress) progress(before + part, total);
      };
      done = WriteWaveFile(target.constData(), *header, step, InPlace::kRefused, stop, form);
    }
    if (done) {
      written.fetch_add(1);
    } else {
      // The empty file that held the name, or what a failure left.
      ::unlink(target.constData());
      all = false;
    }
    before += sound.count;
  }
  return all;
}
