// The chat transcript with 500 realistic answers (several sections, values with verdicts,
// bullets, key lines, wrapped paragraphs, accented words, arrows and emoji), 440 pixels wide
// as in the chat pane: the whole layout when the list is shown (every answer parsed and
// measured, as on a context switch) and after a width change (every answer measured), and
// the repaint of one visible screen of 600 pixels at 40 scroll positions, both at text
// scale 1.0 and 1.5, in milliseconds of the thread's CPU time: the first run (fonts, glyphs
// and word widths not yet cached), then the median and worst of the later ones.
// Targets: whole layout at most 50 ms; one screen at most 4 ms (60 frames per second).
//
// Run: build/bench/bench_transcript_layout [runs, default 9]

#include "chat/ChatHistoryComponent.h"
#include "editor/NemroCol.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace
{
// The thread's CPU time, so other work on a busy machine does not decide the figures.
double nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

juce::String answer(std::mt19937& random, int index)
{
    const auto pick = [&](std::initializer_list<juce::String> options) {
        std::uniform_int_distribution<std::size_t> d(0, options.size() - 1);
        return *(options.begin() + d(random));
    };
    const auto u = [](const char* utf8) { return juce::String::fromUTF8(utf8); };
    const auto number = [&](double low, double high) {
        std::uniform_real_distribution<double> d(low, high);
        return juce::String(d(random), 1);
    };
    juce::StringArray lines;
    lines.add(pick({ "Your master is close to the Techno target", "The mix is balanced, with two things to fix",
                     u(u8"Dein Master liegt nah am Ziel 🎧"), u(u8"La mezcla está casi lista 👍") }));
    lines.add("Integrated: " + number(-14, -6) + " LUFS -> " + pick({ "IN_SPEC", "OUT_HIGH", "OUT_LOW (taste)" }));
    lines.add("True peak: " + number(-3, 0.5) + " dBTP -> " + pick({ "IN_SPEC", "CLIPPING.", "OUT_HIGH (squeezed)" }));
    lines.add("Loudness range: " + number(2, 9) + " LU -> HEALTHY");
    lines.add("");
    const int sections = 2 + index % 3;
    for (int s = 0; s < sections; ++s)
    {
        lines.add(pick({ "[LOW END] ", "[MIDS] ", "[STEREO] ", "[DYNAMICS] ", u(u8"[TIEFEN] ") })
                  + pick({ "The kick and the bass share " + number(40, 60) + u(u8"–") + number(70, 100) + u(u8" Hz — the sub hides the kick."),
                           "The vocal sits " + number(1, 4) + " dB under the guitars between 2 and 4 kHz.",
                           u(u8"Width drops to ") + number(20, 50) + u(u8"% in the chorus → the hook feels narrow.") }));
        lines.add("- KICK: " + number(-9, -3) + " dB at " + number(50, 70) + " Hz -> BUILDUP");
        lines.add("- Side-chain the bass to the kick with a " + number(2, 8) + " ms attack and an " + number(60, 120)
                  + " ms release, then listen to the drop again in mono.");
        lines.add(u(u8"• Cut ") + number(1, 3) + " dB at " + number(200, 400) + " Hz on the bass bus healthy, keep "
                  + number(1, 2) + " dB of air -> HEALTHY");
        lines.add("WHAT TO DO: lower the pads by " + number(1, 3) + " dB and automate them back up in the break");
        lines.add(pick({ "Next steps", u(u8"Nächste Schritte"), "Siguientes pasos" }));
        lines.add("Check the " + pick({ "drop", "chorus", "outro" }) + " on small speakers before you export; "
                  "the low end should still punch and the vocal should stay in front without harshness.");
        lines.add("");
    }
    lines.add("====");
    lines.add("Ask me about any of these sections if you want settings for your own plug-ins.");
    return lines.joinIntoString("\n");
}

struct Figures
{
    double first = 0.0;    // the first run, with every cache cold
    double median = 0.0;   // of the later runs
    double p95 = 0.0;
    double worst = 0.0;
};

Figures summarise(std::vector<double> values)
{
    Figures f;
    f.first = values.front();
    values.erase(values.begin());
    std::sort(values.begin(), values.end());
    f.median = values[values.size() / 2];
    f.p95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
    f.worst = values.back();
    return f;
}
} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 9;
    juce::ScopedJuceInitialiser_GUI juce;

    std::mt19937 random(19);
    std::vector<std::pair<juce::String, bool>> list;
    for (int i = 0; i < 500; ++i)
        list.emplace_back(answer(random, i), false);

    std::printf("transcript of %d answers, 440 pixels wide, screen 600 pixels high\n", static_cast<int>(list.size()));
    std::printf("targets: whole layout <= 50 ms, one screen <= 4 ms\n");
    for (const float scale : { 1.0f, 1.5f })
    {
        NemroCol::fontScale = scale;
        // A whole transcript shown at once (a context switch): every answer parsed and measured.
        std::vector<double> shows;
        ChatHistoryComponent transcript;
        transcript.setBounds(0, 0, 440, 10);
        for (int run = 0; run < runs; ++run)
        {
            transcript.setMessageList({});
            const double start = nowMs();
            transcript.setMessageList(list);
            shows.push_back(nowMs() - start);
        }

        // A width change (the pane resized): every answer measured again.
        std::vector<double> layouts;
        for (int run = 0; run < runs; ++run)
        {
            const int width = run % 2 == 0 ? 441 : 440;
            const double start = nowMs();
            transcript.setBounds(0, 0, width, 10);
            layouts.push_back(nowMs() - start);
        }
        transcript.setBounds(0, 0, 440, 10);

        juce::Image screen(juce::Image::ARGB, 440, 600, true);
        std::vector<double> paints;
        const int scrollable = transcript.getHeight() - 600;
        for (int run = 0; run < runs; ++run)
            for (int position = 0; position < 40; ++position)
            {
                const int top = scrollable * position / 39;
                juce::Graphics g(screen);
                g.setOrigin(0, -top);
                g.reduceClipRegion(0, top, 440, 600);
                const double start = nowMs();
                transcript.paint(g);
                paints.push_back(nowMs() - start);
            }

        const Figures show = summarise(shows);
        const Figures layout = summarise(layouts);
        const Figures paint = summarise(paints);
        std::printf("scale %.2f (%d px high):\n", static_cast<double>(scale), transcript.getHeight());
        std::printf("  whole layout of a new list: first %.1f ms, then median %.1f ms, worst %.1f ms\n", show.first,
                    show.median, show.worst);
        std::printf("  whole layout after a width change: median %.1f ms, worst %.1f ms\n", layout.median,
                    layout.worst);
        std::printf("  one screen:   first %.2f ms, then median %.2f ms, 95th percentile %.2f ms, worst %.2f ms\n",
                    paint.first, paint.median, paint.p95, paint.worst);
    }
    return 0;
}
