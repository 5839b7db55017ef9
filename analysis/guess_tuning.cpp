#include "analysis/guess_tuning.h"

#include <array>

#include "analysis/tuning_field.h"

namespace {

using Field = TuningField<GuessTuning>;

constexpr std::array kFields{
    Field{"evidenceMiddle", &GuessTuning::evidenceMiddle},
    Field{"evidenceSlope", &GuessTuning::evidenceSlope},
    Field{"stereoCost", &GuessTuning::stereoCost},
    Field{"hopelessBelowMiddle", &GuessTuning::hopelessBelowMiddle},
    Field{"firstLookShare", &GuessTuning::firstLookShare},
    Field{"madeTableSteps", &GuessTuning::madeTableSteps},
    Field{"madeRampShare", &GuessTuning::madeRampShare},
    Field{"madeRampMoving", &GuessTuning::madeRampMoving},
};

}  // namespace

bool SetGuessTuning(GuessTuning& tuning, std::string_view assignment) {
  return SetTuningField<GuessTuning>(tuning, kFields, assignment);
}
