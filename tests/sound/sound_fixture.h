#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/playback_format.h"
#include "common/show_error.h"
#include "platform/dsound/manual_output.h"
#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/layer_faults.h"
#include "support/played_bytes.h"
#include "support/process_records.h"
#include "support/temp_dir.h"

namespace sound_test {

// What the sound system looked like at the moment an error box opened. Sits
// on top of an ErrorRecorder, which still gets every text.
class BoxWitness {
 public:
  struct Box {
    std::string text;
    HWND owner;
    int32_t slotCount;
  };

  BoxWitness() {
    inner_ = SetErrorPresenter([this](std::string_view text) {
      boxes_.push_back({std::string(text), g_soundSystem.ownerWindow, g_soundSystem.slotCount});
      inner_(text);
    });
  }
  ~BoxWitness() { SetErrorPresenter(std::move(inner_)); }
  BoxWitness(const BoxWitness&) = delete;
  BoxWitness& operator=(const BoxWitness&) = delete;

  const std::vector<Box>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); }

 private:
  ErrorPresenter inner_;
  std::vector<Box> boxes_;
};

inline IDirectSoundBuffer* Slot0() {
  return g_soundSystem.slotTable[0];
}

// One timer tick after the output has played `advance` bytes.
inline void Tick(std::size_t advance) {
  if (advance > 0) dsound_manual::Advance(advance);
  S_UpdateStreamingSound(0);
}

// Every process-wide record back to its start-up state, on the manual output.
class SoundFixture : public ::testing::Test {
 protected:
  void SetUp() override { ResetSharedRecords(); }
  void TearDown() override { ResetSharedRecords(); }

  // A source file of `size` pattern bytes; returns its path.
  std::string MakeSource(const std::string& name, std::size_t size, uint32_t seed = 1) {
    std::string path = dir_.File(name);
    sourceBytes_ = PatternBytes(size, seed);
    WriteFileBytes(path, sourceBytes_);
    return path;
  }
  // The bytes of the last source made, from offset on, count of them.
  std::vector<uint8_t> SourceBytes(std::size_t offset, std::size_t count) const {
    return {sourceBytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            sourceBytes_.begin() + static_cast<std::ptrdiff_t>(offset + count)};
  }

  TempDir dir_;
  ErrorRecorder errors_;
  BoxWitness boxes_;

 private:
  std::vector<uint8_t> sourceBytes_;
};

}  // namespace sound_test
