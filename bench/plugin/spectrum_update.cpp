// The spectrum popdown's 66 ms update on the message thread with the master playing, 32
// live Readers writing between ticks, 3 analysed references, 40 masking and 12 build-up
// events: the tick (every Reader slot, the master record and spectrum, the events, the
// genre, the references, the note) and the paint of the whole popdown with its buttons,
// in each view, at the analysis window's first size (480 x 340) and a large one
// (1100 x 700). Figures in milliseconds of the thread's CPU time (median, 95th percentile,
// worst), and the median wall time. The audio fed between ticks is not counted.
// Target: tick and paint together at most 4 ms in the median, 5 ms in the 95th percentile.
//
// Run: build/bench/bench_spectrum_update [ticks per case, default 300]

#include "bench/plugin/ThreadClock.h"
#include "editor/NemroCol.h"
#include "editor/SpectrumPopdown.h"
#include "tests/editor/AnalysisTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace
{
using nemro::bench::cpuMs;
using nemro::bench::wallMs;

struct Figures
{
    double median = 0, p95 = 0, worst = 0;
};

Figures summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return { v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back() };
}

class Session
{
public:
    Session()
    {
        NemroAudioProcessor& p = host.p();
        p.setGenre("Techno");
        std::uniform_real_distribution<float> share(0.0f, 1.0f);
        for (int s = 0; s < 32; ++s)
        {
            std::array<float, 7> bands {};
            float sum = 0.0f;
            for (float& b : bands)
                sum += (b = share(random));
            for (float& b : bands)
                b /= sum;
            readerBands.push_back(bands);
        }

        std::uniform_int_distribution<int> slot(0, 31), state(1, 4);
        std::uniform_real_distribution<float> centre(3.2f, 14.2f), margin(-12.0f, 3.0f);
        std::vector<nemro::masking::MaskingEvent> masking;
        for (int i = 0; i < 40; ++i)
        {
            nemro::masking::MaskingEvent e;
            const float hz = std::exp2(centre(random));
            e.band_start_hz = hz * 0.8f;
            e.band_end_hz = hz * 1.25f;
            e.state = state(random);
            e.severity = e.state - 1;
            e.masker_slot = slot(random);
            e.target_slot = slot(random);
            e.audibility_margin_db = margin(random);
            e.masked_fraction = share(random);
            e.valid = true;
            masking.push_back(e);
        }
        std::vector<nemro::buildup::BuildupEvent> buildup;
        for (int i = 0; i < 12; ++i)
        {
            nemro::buildup::BuildupEvent e;
            const float hz = std::exp2(centre(random));
            e.start_hz = hz * 0.8f;
            e.end_hz = hz * 1.25f;
            e.state = 1 + i % 5;
            e.contributors.resize(4);
            e.valid = true;
            buildup.push_back(e);
        }
        {
            const juce::ScopedLock sl(p.engineLock);
            p.recentMaskingEvents = masking;
            p.buildupEventList = buildup;
        }
        {
            const juce::ScopedLock sl(p.refStemLock);
            for (int r = 0; r < 3; ++r)
            {
                auto& ref = p.references[r];
                ref.loaded = ref.hasSpectrum = ref.analyzed = true;
                for (int k = 0; k < 1024; ++k)
                    ref.spectrum[k] = 2e-2f / std::sqrt(static_cast<float>(std::max(1, k)) * (1.0f + 0.3f * static_cast<float>(r)));
                ref.analysis.lufsIntegrated = -9.0f - static_cast<float>(r);
                for (int b = 0; b < 7; ++b)
                    ref.analysis.bandShare[b] = readerBands[static_cast<std::size_t>(r)][static_cast<std::size_t>(b)];
            }
        }
        play();
    }

    /** 66 ms of noise with a low tone through the master, and one write of every Reader. */
    void play()
    {
        std::normal_distribution<float> noise(0.0f, 0.05f);
        host.play(0.066, [&](int, juce::int64 n) {
            return noise(random) + 0.3f * std::sin(2.0f * 3.14159265f * 55.0f * static_cast<float>(n) / 48000.0f);
        });
        for (int s = 0; s < 32; ++s)
            host.reader(s, names[s % 8], readerBands[static_cast<std::size_t>(s)]);
    }

    nemro::editor_test::AnalysisHost host;

private:
    std::mt19937 random { 11 };
    std::vector<std::array<float, 7>> readerBands;
    static constexpr const char* names[8] = { "Kick", "Snare", "Hats", "Bass", "Lead Vocal", "Pads", "Synth Lead", "FX Riser" };
};

void runCase(Session& session, SpectrumPopdown& popdown, int width, int height, int viewMode, int ticks)
{
    popdown.setBounds(0, 0, width, height);
    popdown.viewMode = static_cast<std::uint8_t>(viewMode);
    juce::Image canvas(juce::Image::ARGB, width, height, true);
    std::vector<double> tick, paint, both, wall;
    for (int i = 0; i < ticks + 10; ++i)
    {
        session.play();
        const double w0 = wallMs(), c0 = cpuMs();
        popdown.timerCallback();
        const double c1 = cpuMs();
        {
            juce::Graphics g(canvas);
            popdown.paintEntireComponent(g, true);
        }
        const double c2 = cpuMs(), w1 = wallMs();
        if (i < 10)
            continue;   // warm-up: glyph caches, first allocations
        tick.push_back(c1 - c0);
        paint.push_back(c2 - c1);
        both.push_back(c2 - c0);
        wall.push_back(w1 - w0);
    }
    const Figures t = summarise(tick), p = summarise(paint), b = summarise(both), w = summarise(wall);
    std::printf("%-13s %4d x %-4d  tick %5.2f %5.2f %5.2f | paint %5.2f %5.2f %5.2f | both %5.2f %5.2f %5.2f | wall %5.2f  %s\n",
                viewMode == 0 ? "frequency map" : "FFT analyzer", width, height, t.median, t.p95, t.worst, p.median, p.p95,
                p.worst, b.median, b.p95, b.worst, w.median,
                b.median <= 4.0 && b.p95 <= 5.0 ? "ok" : "OVER TARGET");
}
} // namespace

int main(int argc, char** argv)
{
    const int ticks = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
    juce::ScopedJuceInitialiser_GUI gui;
    Session session;
    if (!session.host.ok())
    {
        std::printf("no private channel segment\n");
        return 1;
    }
    SpectrumPopdown popdown(session.host.p());
    popdown.stopTimer();   // ticked by hand below
    popdown.setVisible(true);
    popdown.onNote = [](const juce::String&, bool) {};

    std::printf("Spectrum popdown update: master, 32 Readers, 3 references, 40 masking and 12 build-up events;\n"
                "%d ticks per case; ms of thread CPU time: median, 95th percentile, worst.\n"
                "Target: both <= 4 ms in the median and <= 5 ms in the 95th percentile.\n",
                ticks);
    for (const auto& [w, h] : { std::pair<int, int> { 480, 340 }, std::pair<int, int> { 1100, 700 } })
        for (int view = 0; view < 2; ++view)
            runCase(session, popdown, w, h, view, ticks);

    // What the ticks saw, so a broken set-up cannot pass for a fast one.
    int live = 0, masked = 0, references = 0;
    for (const bool l : popdown.slotLive)
        live += l ? 1 : 0;
    for (const bool m : popdown.bandMasked)
        masked += m ? 1 : 0;
    for (const bool r : popdown.refCaptured)
        references += r ? 1 : 0;
    std::printf("seen: %d live Readers, %d masked bands, %d reference spectra, master Sub share %.2f\n", live, masked,
                references, static_cast<double>(popdown.masterBands[0]));
    return 0;
}
