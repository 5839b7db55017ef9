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
    Field{"floatTiny", &GuessTuning::floatTiny},
    Field{"mostImplausible", &GuessTuning::mostImplausible},
    Field{"mostTiny", &GuessTuning::mostTiny},
    Field{"mostDroppedShare", &GuessTuning::mostDroppedShare},
    Field{"droppedCost", &GuessTuning::droppedCost},
    Field{"leastFloatOctaveBits", &GuessTuning::leastFloatOctaveBits},
    Field{"randomSlack", &GuessTuning::randomSlack},
    Field{"laneSlack", &GuessTuning::laneSlack},
    Field{"leastLaneSamples", &GuessTuning::leastLaneSamples},
    Field{"leastRandomStep", &GuessTuning::leastRandomStep},
    Field{"leastKeptShare", &GuessTuning::leastKeptShare},
    Field{"bandsWeight", &GuessTuning::bandsWeight},
    Field{"mostBandDecades", &GuessTuning::mostBandDecades},
    Field{"predictedWeight", &GuessTuning::predictedWeight},
    Field{"localWeight", &GuessTuning::localWeight},
    Field{"softness", &GuessTuning::softness},
    Field{"mostOffCentre", &GuessTuning::mostOffCentre},
    Field{"offCentreWeight", &GuessTuning::offCentreWeight},
    Field{"leastCrossings", &GuessTuning::leastCrossings},
    Field{"creepWeight", &GuessTuning::creepWeight},
    Field{"shortfallWeight", &GuessTuning::shortfallWeight},
    Field{"spreadTop", &GuessTuning::spreadTop},
    Field{"loudSteps", &GuessTuning::loudSteps},
    Field{"leastLoud", &GuessTuning::leastLoud},
    Field{"paddingShare", &GuessTuning::paddingShare},
    Field{"paddingAboveCost", &GuessTuning::paddingAboveCost},
    Field{"lowHalfSmooth", &GuessTuning::lowHalfSmooth},
    Field{"lowHalfWeight", &GuessTuning::lowHalfWeight},
    Field{"unequalLimit", &GuessTuning::unequalLimit},
    Field{"unequalSlack", &GuessTuning::unequalSlack},
    Field{"unequalWeight", &GuessTuning::unequalWeight},
    Field{"stereoShare", &GuessTuning::stereoShare},
    Field{"strongerShare", &GuessTuning::strongerShare},
    Field{"silentChannelCost", &GuessTuning::silentChannelCost},
    Field{"mostBalance", &GuessTuning::mostBalance},
    Field{"broadbandWeight", &GuessTuning::broadbandWeight},
    Field{"mostConcentration", &GuessTuning::mostConcentration},
    Field{"mostFloatConcentration", &GuessTuning::mostFloatConcentration},
    Field{"roughnessWeight", &GuessTuning::roughnessWeight},
    Field{"mostRoughness", &GuessTuning::mostRoughness},
    Field{"edgeWeight", &GuessTuning::edgeWeight},
    Field{"mostEdge", &GuessTuning::mostEdge},
    Field{"leanWeight", &GuessTuning::leanWeight},
    Field{"mostLean", &GuessTuning::mostLean},
    Field{"leastSided", &GuessTuning::leastSided},
    Field{"mostOneSided", &GuessTuning::mostOneSided},
    Field{"oneSidedWeight", &GuessTuning::oneSidedWeight},
    Field{"placesWeight", &GuessTuning::placesWeight},
    Field{"mostPlacesUnlike", &GuessTuning::mostPlacesUnlike},
    Field{"mostRecordsUnlike", &GuessTuning::mostRecordsUnlike},
    Field{"recordsWeight", &GuessTuning::recordsWeight},
    Field{"mostStuck", &GuessTuning::mostStuck},
    Field{"stuckWeight", &GuessTuning::stuckWeight},
};

}  // namespace

bool SetGuessTuning(GuessTuning& tuning, std::string_view assignment) {
  return SetTuningField<GuessTuning>(tuning, kFields, assignment);
}
