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
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
    void reader(int slot, const char* name, const std::array<float, 7>& bands, float activeRmsDb = -20.0f,
                std::uint64_t heartbeatAgeMs = 0)
    {
        auto& s = raw->slot(slot);
        nemro::reader::seg::beginSlotWrite(s);
        s.activeFlag = 1;
        s.ownerId = 1000u + static_cast<unsigned>(slot);
        s.lastWriteMs = static_cast<std::uint64_t>(nemro::platform::nowMs());
        s.heartbeatMs = s.lastWriteMs - heartbeatAgeMs;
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

    /** The Reader in `slot` stamps the times `reader` stamps (its heartbeat `heartbeatAgeMs`
        behind its last write, that now) without a write, as a Reader whose host stopped
        playing renews its lease: its data and write counter stay as they are, so a copy of
        the slot taken meanwhile is never refused. */
    void renew(int slot, std::uint64_t heartbeatAgeMs = 0)
    {
        auto& s = raw->slot(slot);
        const auto now = static_cast<std::uint64_t>(nemro::platform::nowMs());
        nemro::reader::seg::store(s.lastWriteMs, now);
        nemro::reader::seg::store(s.heartbeatMs, now - heartbeatAgeMs);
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

/** Readers that keep playing while this lives: `write` (which writes them, as
    AnalysisHost::reader does) runs once at construction and then every `periodMs` on a thread
    of its own, as Reader processes write their slots on every block and renew their leases
    whatever the main plug-in's message thread is doing. Written once only, a Reader is live
    for 3 s; a slow editor refresh or paint after that sees no Reader at all. */
class PlayingReaders
{
public:
    explicit PlayingReaders(std::function<void()> write, int periodMs = 50)
        : writer(std::move(write)), period(periodMs)
    {
        writer();
        beat = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopping.wait_for(lock, period, [this] { return stop; }))
                writer();
        });
    }

    ~PlayingReaders()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        stopping.notify_all();
        beat.join();
    }

    PlayingReaders(const PlayingReaders&) = delete;
    PlayingReaders& operator=(const PlayingReaders&) = delete;

private:
    std::function<void()> writer;
    std::chrono::milliseconds period;
    std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
    std::thread beat;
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
