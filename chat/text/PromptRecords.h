#pragma once

// The records the prompt builders read: one source's figures with its three
// texts (the JUCE side fills it from an AudioAnalysis), and the validity test.

#include "engine/measurement/MeasurementTypes.h"
#include "processor/AudioFigures.h"

#include <cstdint>
#include <string>

namespace nemro::prompt
{
using nemro::measurement_v2::MetricValidityBit;

struct SourceRecord
{
    AudioFigures figures;
    std::string confidenceNote; // the low-confidence note (AudioAnalysis::validityNotes)
    std::string genre;
    std::string skill;
};

// A value counts as measured only when its bit is set in the record's mask.
inline bool measured(std::uint64_t validityMask, MetricValidityBit bit) noexcept
{
    return (validityMask & static_cast<std::uint64_t>(bit)) != 0;
}
} // namespace nemro::prompt
