// The main window's 250 ms refresh on the message thread with 32 live Readers (each written
// between ticks, so levels move and chips repaint) and 3 loaded references, and a full paint
// of the window at 1020 x 680 (children included) in the Stems and Full Mix tabs. Figures in
// milliseconds of the thread's CPU time (median, 95th percentile, worst) and the median wall
// time. Targets: a tick at most 2 ms (95th percentile) and 0.5 ms (median), a full repaint at
// most 8 ms.
//
// Run: build/bench/bench_editor_refresh [ticks per case, default 200]

#include "bench/plugin/ThreadClock.h"
#include "editor/NemroCol.h"
#include "editor/PluginEditor.h"
#include "tests/editor/AnalysisTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{
using nemro::bench::cpuMs;
using nemro::bench::wallMs;

struct Figures
{
    double median = 0, p95 = 0, worst = 0, wallMedian = 0;
};

Figures summarise(std::vector<double> cpu, std::vector<double> wall)
{
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return { cpu[cpu.size() / 2], cpu[std::min(cpu.size() - 1, cpu.size() * 95 / 100)], cpu.back(), wall[wall.size() / 2] };
}

// `target` bounds the 95th percentile; a `medianTarget` above 0 bounds the median too.
void print(const char* what, const Figures& f, double target, double medianTarget = 0.0)
{
    std::printf("%-34s median %6.3f  p95 %6.3f  worst %6.3f  (wall median %6.3f)  target %.0f ms: %s", what, f.median,
                f.p95, f.worst, f.wallMedian, target, f.p95 <= target ? "met" : "MISSED");
    if (medianTarget > 0.0)
        std::printf("; median target %.1f ms: %s", medianTarget, f.median <= medianTarget ? "met" : "MISSED");
    std::printf("\n");
}
} // namespace

int main(int argc, char** argv)
{
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    juce::ScopedJuceInitialiser_GUI gui;
    NemroCol::writePalette(0);
    nemro::editor_test::AnalysisHost host;
    if (!host.ok())
    {
        std::fprintf(stderr, "no segment\n");
        return 1;
    }
    NemroAudioProcessor& p = host.p();
    const char* const names[] = { "Kick", "Snare", "Hats", "Bass", "Sub", "Lead", "Pad", "Vox" };
    const auto writeAll = [&](int round) {
        for (int s = 0; s < 32; ++s)
        {
            const std::string name = std::string(names[s % 8]) + " " + std::to_string(s / 8 + 1);
            host.reader(s, name.c_str(), { 0.2f, 0.2f, 0.15f, 0.15f, 0.1f, 0.1f, 0.1f },
                        -30.0f + static_cast<float>((s * 7 + round * 3) % 20));
        }
    };
    writeAll(0);
    {
        const juce::ScopedLock sl(p.refStemLock);
        for (int r = 0; r < 3; ++r)
        {
            p.references[r].loaded = p.references[r].analyzed = true;
            p.references[r].path = "/music/Reference Track " + juce::String(r + 1) + ".wav";
            p.references[r].note = "the low end";
        }
    }

    NemroPluginEditor editor(p);
    editor.stopTimer();   // ticks are driven here
    editor.timerCallback();

    std::vector<double> cpu, wall;
    for (int i = 0; i < ticks; ++i)
    {
        writeAll(i + 1);
        const double c0 = cpuMs(), w0 = wallMs();
        editor.timerCallback();
        cpu.push_back(cpuMs() - c0);
        wall.push_back(wallMs() - w0);
    }
    std::printf("%d ticks, 32 live Readers, 3 references\n", ticks);
    print("refresh tick", summarise(cpu, wall), 2.0, 0.5);

    // Of which the chat's live panel (its own work, run by every tick).
    cpu.clear();
    wall.clear();
    for (int i = 0; i < ticks; ++i)
    {
        writeAll(i + 1);
        const double c0 = cpuMs(), w0 = wallMs();
        editor.chat.buildAndSetLivePanel();
        cpu.push_back(cpuMs() - c0);
        wall.push_back(wallMs() - w0);
    }
    print("  of which the chat's live panel", summarise(cpu, wall), 2.0);

    for (int tab : { 0, 1 })
    {
        editor.showTab(tab);
        juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        cpu.clear();
        wall.clear();
        for (int i = 0; i < std::max(10, ticks / 4); ++i)
        {
            juce::Graphics g(image);
            const double c0 = cpuMs(), w0 = wallMs();
            editor.paintEntireComponent(g, true);
            cpu.push_back(cpuMs() - c0);
            wall.push_back(wallMs() - w0);
        }
        print(tab == 0 ? "full repaint 1020x680, Stems" : "full repaint 1020x680, Full Mix", summarise(cpu, wall), 8.0);
    }
    return 0;
}
