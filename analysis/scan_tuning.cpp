#include "analysis/scan_tuning.h"

#include <array>

#include "analysis/tuning_field.h"

namespace {

using Field = TuningField<ScanTuning>;

constexpr std::array kFields{
    Field{"probeWindows", &ScanTuning::probeWindows},
    Field{"leastProbeWindows", &ScanTuning::leastProbeWindows},
    Field{"mostProbeBackoff", &ScanTuning::mostProbeBackoff},
    Field{"screenWindows", &ScanTuning::screenWindows},
    Field{"shortestGap", &ScanTuning::shortestGap},
    Field{"leastTableSteps", &ScanTuning::leastTableSteps},
    Field{"longestPartJudged", &ScanTuning::longestPartJudged},
    Field{"leastRecordStride", &ScanTuning::leastRecordStride},
    Field{"leastWordSteps", &ScanTuning::leastWordSteps},
    Field{"mostWordStepsBack", &ScanTuning::mostWordStepsBack},
    Field{"mostRecordShare", &ScanTuning::mostRecordShare},
    Field{"rampShare", &ScanTuning::rampShare},
    Field{"rampMoving", &ScanTuning::rampMoving},
    Field{"mostTileValues", &ScanTuning::mostTileValues},
    Field{"tileHoleShare", &ScanTuning::tileHoleShare},
    Field{"followScore", &ScanTuning::followScore},
    Field{"keepScore", &ScanTuning::keepScore},
    Field{"leastKeptScore", &ScanTuning::leastKeptScore},
    Field{"longFollowed", &ScanTuning::longFollowed},
    Field{"firstWeighedPieces", &ScanTuning::firstWeighedPieces},
    Field{"finalists", &ScanTuning::finalists},
    Field{"longestSilentBlocks", &ScanTuning::longestSilentBlocks},
    Field{"longestBurst", &ScanTuning::longestBurst},
    Field{"longestQuietEdge", &ScanTuning::longestQuietEdge},
    Field{"startLooks", &ScanTuning::startLooks},
    Field{"failedSkip", &ScanTuning::failedSkip},
    Field{"screenShare", &ScanTuning::screenShare},
    Field{"judgedSample", &ScanTuning::judgedSample},
    Field{"judgedPieces", &ScanTuning::judgedPieces},
    Field{"leastToneWindows", &ScanTuning::leastToneWindows},
    Field{"toneWindows", &ScanTuning::toneWindows},
    Field{"dipOctaves", &ScanTuning::dipOctaves},
    Field{"toneLevelChange", &ScanTuning::toneLevelChange},
    Field{"toneBrightChange", &ScanTuning::toneBrightChange},
    Field{"familiarLevel", &ScanTuning::familiarLevel},
    Field{"familiarBright", &ScanTuning::familiarBright},
};

using StatedField = TuningField<StatedTuning>;

constexpr std::array kStatedFields{
    StatedField{"longestChecked", &StatedTuning::longestChecked},
    StatedField{"leastStatedScore", &StatedTuning::leastStatedScore},
    StatedField{"lookBack", &StatedTuning::lookBack},
    StatedField{"lookAhead", &StatedTuning::lookAhead},
    StatedField{"fieldsGap", &StatedTuning::fieldsGap},
    StatedField{"samplesAfterFields", &StatedTuning::samplesAfterFields},
    StatedField{"startSlack", &StatedTuning::startSlack},
    StatedField{"endSlack", &StatedTuning::endSlack},
    StatedField{"heardLook", &StatedTuning::heardLook},
    StatedField{"heardScore", &StatedTuning::heardScore},
    StatedField{"heardStep", &StatedTuning::heardStep},
    StatedField{"longestJoined", &StatedTuning::longestJoined},
    StatedField{"leastHeardLook", &StatedTuning::leastHeardLook},
    StatedField{"heardBeforeHeader", &StatedTuning::heardBeforeHeader},
};

}  // namespace

bool SetScanTuning(ScanTuning& tuning, std::string_view assignment) {
  constexpr std::string_view kGuess = "guess.";
  if (assignment.starts_with(kGuess)) {
    return SetGuessTuning(tuning.guess, assignment.substr(kGuess.size()));
  }
  constexpr std::string_view kStated = "stated.";
  if (assignment.starts_with(kStated)) {
    return SetTuningField<StatedTuning>(tuning.stated, kStatedFields,
                                        assignment.substr(kStated.size()));
  }
  return SetTuningField<ScanTuning>(tuning, kFields, assignment);
}
