#pragma once

// A main processor on a private channel segment with Readers written into it as a Reader
// process would (sequence lock, heartbeat, name buffer), for the spectrum and phase views.

#include "engine/platform/MonotonicClock.h"
#include "reader/NemroSharedMemory.h"
#include "reader/SegmentAccess.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace nemro::editor_test
{

class AnalysisHost
{
public:
    explicit AnalysisHost(double sampleRate = 48000.0, int block = 512) : host(sampleRate, block)
    {
        writer.openReadWrite();
        raw = std::make_unique<nemro::reader::test::RawMapping>(host.segment.get());
    }

    bool ok() const { return writer.isMapped() && raw->ok(); }
    NemroAudioProcessor& p() { return host.p(); }

    /** Puts a live Reader into `slot` with these band shares and active RMS level; every
        call advances its write counter, as a playing Reader does. */
    void reader(int slot, const char* name, const std::array<float, 7>& bands, float activeRmsDb = -20.0f)
    {
        auto& s = raw->slot(slot);
        nemro::reader::seg::beginSlotWrite(s);
        s.activeFlag = 1;
        s.ownerId = 1000u + static_cast<unsigned>(slot);
        s.heartbeatMs = static_cast<std::uint64_t>(nemro::platform::nowMs());
        s.lastWriteMs = s.heartbeatMs;
        s.active_rms_db = activeRmsDb;
        s.momentary_lufs = activeRmsDb;
        s.integrated_lufs = activeRmsDb;
        std::copy(bands.begin(), bands.end(), s.band_fraction);
        s.validityMask = ~std::uint64_t { 0 };
        s.writeCounter += 1;
        std::memset(s.name, 0, sizeof s.name);
        std::memset(s.nameBuffers, 0, sizeof s.nameBuffers);
        std::strncpy(s.name, name, sizeof s.name - 1);
        std::strncpy(s.nameBuffers[0], name, sizeof s.nameBuffers[0] - 1);
        s.nameIndex = 0;
        nemro::reader::seg::endSlotWrite(s);
    }

    /** The Reader in `slot` leaves. */
    void leave(int slot)
    {
        auto& s = raw->slot(slot);
        nemro::reader::seg::beginSlotWrite(s);
        s.activeFlag = 0;
        s.ownerId = 0;
        nemro::reader::seg::endSlotWrite(s);
    }

    /** Plays `seconds` of stereo audio through the master. */
    void play(double seconds, const nemro::processor_test::Generator& signal) { host.run(seconds, signal); }

    nemro::processor_test::TestHost host;
    nemro::reader::NemroSharedMemory writer { host.segment.get() };
    std::unique_ptr<nemro::reader::test::RawMapping> raw;
};

/** Stereo sines: each channel the sum of (frequency, amplitude) pairs; `rightGain` scales
    the right channel (1 mono, -1 polarity inverted). */
inline nemro::processor_test::Generator tones(std::initializer_list<std::pair<double, double>> partials, double sampleRate,
                                              double rightGain = 1.0)
{
    std::vector<std::pair<double, double>> list(partials);
    return [list, sampleRate, rightGain](int channel, juce::int64 n) {
        double v = 0.0;
        for (const auto& [hz, amplitude] : list)
            v += amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * hz * static_cast<double>(n) / sampleRate);
        return static_cast<float>(channel == 0 ? v : v * rightGain);
    };
}

/** The component's own painting, as an ARGB image. */
inline juce::Image render(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
}

} // namespace nemro::editor_test
