// Reference images of the FFT view, the frequency map and the phase view, fed with known
// signals through the processor: the master plays 55 Hz, 1 kHz and 6 kHz tones; two
// references have known spectra and band shares; four Readers with known band shares; a
// masking event in the Mud band, a build-up in the Box band and a hot Sub band for "Rock".
// Set NEMRO_UPDATE_REFERENCE_IMAGES=1 to write new references after a deliberate change.

#include "editor/NemroCol.h"
#include "editor/PhasePopdown.h"
#include "editor/SpectrumPopdown.h"
#include "tests/ReferenceImage.h"
#include "tests/editor/AnalysisTestSupport.h"
#include "tests/editor/SpectrumEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

using nemro::editor_test::AnalysisHost;
using nemro::editor_test::render;

namespace
{

constexpr double kRate = 48000.0;

juce::File referenceImage(const char* name)
{
    return juce::File(NEMRO_TEST_SOURCE_DIR).getChildFile("editor/reference").getChildFile(name);
}

/** Four playing Readers: each call is one more write of theirs. */
void writeReaders(AnalysisHost& host)
{
    host.reader(0, "Kick", { 0.55f, 0.25f, 0.08f, 0.06f, 0.03f, 0.02f, 0.01f });
    host.reader(1, "Bass", { 0.40f, 0.45f, 0.08f, 0.04f, 0.02f, 0.01f, 0.0f });
    host.reader(4, "", { 0.02f, 0.10f, 0.18f, 0.40f, 0.20f, 0.07f, 0.03f });
    host.reader(9, "Lead Vocal", { 0.0f, 0.05f, 0.15f, 0.35f, 0.30f, 0.10f, 0.05f });
}

/** The scene every spectrum image shows. */
void setUpScene(AnalysisHost& host)
{
    NemroAudioProcessor& p = host.p();
    p.setGenre("Rock");
    host.play(3.0, nemro::editor_test::tones({ { 55.0, 0.3 }, { 1000.0, 0.1 }, { 6000.0, 0.03 } }, kRate));

    {
        const juce::ScopedLock sl(p.engineLock);
        // Strength 0.55 (margin -4.4 dB): three quarters.
        p.recentMaskingEvents = { nemro::editor_test::maskingEvent(120.0f, 240.0f, 3, 1, 0, -4.4f) };
        p.buildupEventList = { nemro::editor_test::buildupEvent(350.0f, 550.0f, 4) };
    }
    {
        const juce::ScopedLock sl(p.refStemLock);
        for (int r = 0; r < 2; ++r)
        {
            auto& ref = p.references[r];
            ref.loaded = true;
            ref.hasSpectrum = true;
            ref.analyzed = true;
            // Reference 1 falls by 3 dB per octave from 1e-2 at bin 1; reference 2 is a
            // broad hump around 2 kHz, 6 dB louder than the master.
            for (int k = 0; k < 1024; ++k)
            {
                const double octaves = std::log2(std::max(1, k) * kRate / 2048.0 / 2000.0);
                ref.spectrum[k] = r == 0 ? static_cast<float>(1e-2 / std::sqrt(std::max(1, k)))
                                         : static_cast<float>(3e-3 * std::exp(-octaves * octaves / 4.0));
            }
            ref.analysis.lufsIntegrated = r == 0 ? -70.0f : p.getMasterAnalysisV2().lufsIntegrated + 6.0f;
            const float shares[2][7] = { { 0.30f, 0.25f, 0.15f, 0.15f, 0.08f, 0.05f, 0.02f },
                                         { 0.10f, 0.15f, 0.20f, 0.30f, 0.15f, 0.07f, 0.03f } };
            std::copy(std::begin(shares[r]), std::end(shares[r]), ref.analysis.bandShare);
        }
    }
}

/** Gives the FFT view a master flat at -30 dB but for a notch to the floor and a peak beside
    it, both in the pixel column next to a ground strip's edge (the strips are 64 px wide from
    the first whole pixel right of where the curves start), the notch 0.35..0.45 px from the
    edge: left of it with the peak after it, or right of it with the peak before it. The steep
    stroke down into the notch and up again reaches sideways into the strip's first or last
    column, while the strip's own points are all high. False if no bin fits. */
bool notchBesideStripEdge(SpectrumPopdown& popdown, bool rightOfEdge)
{
    const nemro::spectrum::BinRange bins = nemro::spectrum::fftBinRange(kRate);
    const float plotW = static_cast<float>(popdown.fftPlotArea().getWidth());
    const auto x = [&](int k) { return nemro::spectrum::fftX(k * bins.binHz, plotW); };
    const float start = std::ceil(x(bins.first));
    std::fill(std::begin(popdown.masterSpectrum), std::end(popdown.masterSpectrum), 0.03f);
    for (int k = bins.first + 1; k < bins.last; ++k)
    {
        const float edge = start + 64.0f * std::floor((x(k) - start) / 64.0f + (rightOfEdge ? 0.0f : 1.0f));
        const float gap = std::abs(x(k) - edge);
        const int peak = rightOfEdge ? k - 1 : k + 1;
        const bool sameColumn = std::floor(x(peak)) == std::floor(x(k));
        if (gap > 0.35f && gap < 0.45f && sameColumn && edge > start && edge + 1.0f < x(bins.last))
        {
            popdown.masterSpectrum[k] = 0.0f;
            popdown.masterSpectrum[peak] = 0.5f;
            return true;
        }
    }
    return false;
}

/** Paints `c` whole into `image` (cleared, kept where it can be) as a snapshot of it is painted:
    an opaque component on RGB. */
void paintInto(juce::Component& c, juce::Image& image)
{
    nemro::test::clearedImage(image, c.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, c.getWidth(), c.getHeight());
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
}

class AnalysisImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.ok());
        NemroCol::writePalette(0);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    AnalysisHost host { kRate };
};

} // namespace

TEST_F(AnalysisImages, FftViewAndFrequencyMap)
{
    setUpScene(host);
    SpectrumPopdown popdown(host.p());
    popdown.setBounds(0, 0, 480, 340);
    for (int i = 0; i < 3; ++i)
    {
        writeReaders(host);
        popdown.timerCallback();
    }
    ASSERT_TRUE(popdown.bandMasked[1]);
    ASSERT_EQ(popdown.buildupLevel[2], 3);
    ASSERT_GE(popdown.genreLevel[0], 2);

    popdown.viewMode = 1;
    const juce::Image fft = render(popdown);
    EXPECT_TRUE(nemro::test::matchesReference(fft, referenceImage("spectrum-fft.png")));

    popdown.viewMode = 0;
    const juce::Image map = render(popdown);
    EXPECT_TRUE(nemro::test::matchesReference(map, referenceImage("spectrum-map.png")));

    // A few facts the images must show, independent of the references.
    // FFT: the master's 1 kHz peak reaches near the top; the curve's line colour is there.
    const float plotW = 480.0f - 52.0f, plotH = 340.0f - 50.0f;
    const int x1k = static_cast<int>(nemro::spectrum::fftX(1000.0, plotW));
    EXPECT_GT(nemro::test::pixelsNear(fft, { x1k - 3, 22, 7, static_cast<int>(plotH / 2) }, NemroCol::eqLine, 40), 3);
    // Map: three masking quarters in the Mud column, in 0xffff6a2a over the stripe.
    const float cw = (480.0f - 24.0f) / 7.0f;
    const int mudX = static_cast<int>(12.0f + cw);
    const int q = (340 - 104) / 4;
    EXPECT_GT(nemro::test::pixelsNear(map, { mudX, 54 + q, static_cast<int>(cw) - 4, 2 },
                                      juce::Colour(0xffff6a2a), 70),
              20);
}

TEST_F(AnalysisImages, PhaseView)
{
    PhasePopdown popdown(host.p());
    popdown.scopeRandom.setSeed(20240601);
    popdown.setBounds(0, 0, 300, 340);
    // Left: 220 Hz and 330 Hz; right: the 220 Hz tone and the 330 Hz tone inverted.
    const auto signal = [](int channel, juce::int64 n) {
        const double t = static_cast<double>(n) / kRate;
        const double a = 0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t);
        const double b = 0.15 * std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * t);
        return static_cast<float>(channel == 0 ? a + b : a - b);
    };
    for (int i = 0; i < 80; ++i)
    {
        host.play(0.05, signal);
        popdown.timerCallback();
    }
    EXPECT_STREQ(PhasePopdown::verdictFor(popdown.smoothCorr, false).text, "SLIGHT ISSUE");
    EXPECT_TRUE(nemro::test::matchesReference(render(popdown), referenceImage("phase.png")));
}

// The FFT view paints the ground every fill covers once, in the colours the fills would leave;
// the image must be the one the fills themselves leave, to the bit, in every scheme and size,
// with tones, with a noisy master high above the floor, with a notch whose stroke reaches
// sideways into a strip from either side (over the noisy scene's references), and with a
// reference hidden. One scene per test.
namespace
{
enum class Scene
{
    tones,
    noisy,
    notchLeftOfEdge,
    notchRightOfEdge
};

const char* const kSceneNames[] = { "tones", "noisy", "notch_left_of_a_strip_edge", "notch_right_of_a_strip_edge" };

void PrintTo(Scene scene, std::ostream* out)
{
    *out << kSceneNames[static_cast<int>(scene)];
}

class FftViewGround : public AnalysisImages, public ::testing::WithParamInterface<Scene>
{
};
} // namespace

TEST_P(FftViewGround, PaintsTheGroundUnderItsFillsToTheSamePixels)
{
    const Scene scene = GetParam();
    setUpScene(host);
    SpectrumPopdown popdown(host.p());
    popdown.viewMode = 1;
    if (scene != Scene::tones)
    {
        // Noise lifts the master well above the floor; three references fall gently across
        // the whole range, so there is ground under all four curves.
        juce::Random random(3);
        host.play(2.0, [&](int, juce::int64 n) {
            return 0.05f * (random.nextFloat() - 0.5f)
                   + 0.3f * std::sin(2.0f * juce::MathConstants<float>::pi * 55.0f * static_cast<float>(n) / 48000.0f);
        });
        NemroAudioProcessor& p = host.p();
        const juce::ScopedLock sl(p.refStemLock);
        for (int r = 0; r < 3; ++r)
        {
            auto& ref = p.references[r];
            ref.loaded = ref.hasSpectrum = ref.analyzed = true;
            ++ref.loadToken;
            for (int k = 0; k < 1024; ++k)
                ref.spectrum[k] = 2e-2f / std::sqrt(static_cast<float>(std::max(1, k)) * (1.0f + 0.3f * static_cast<float>(r)));
            ref.analysis.lufsIntegrated = -9.0f - static_cast<float>(r);
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        writeReaders(host);
        popdown.timerCallback();
    }
    const bool notch = scene == Scene::notchLeftOfEdge || scene == Scene::notchRightOfEdge;
    const std::array<std::pair<int, int>, 3> sizes { { { 480, 340 }, { 1100, 700 }, { 813, 517 } } };
    std::array<juce::Image, 3> covered, filled;   // a painting of each kind per size
    for (int scheme = 0; scheme < 4; ++scheme)
        for (std::size_t size = 0; size < sizes.size(); ++size)
            for (const bool allShown : { true, false })
            {
                const auto [w, h] = sizes[size];
                SCOPED_TRACE("scheme " + juce::String(scheme) + ", " + juce::String(w) + "x" + juce::String(h)
                             + (allShown ? "" : ", first reference hidden"));
                NemroCol::writePalette(scheme);
                popdown.setBounds(0, 0, w, h);
                if (notch)
                {
                    ASSERT_TRUE(notchBesideStripEdge(popdown, scene == Scene::notchRightOfEdge));
                }
                popdown.refShown[0] = allShown;
                popdown.coverFilledGround = true;
                paintInto(popdown, covered[size]);
                popdown.coverFilledGround = false;
                paintInto(popdown, filled[size]);
                EXPECT_EQ(nemro::test::differingPixels(covered[size], filled[size]), 0);
            }
    NemroCol::writePalette(0);
}

namespace
{
std::string sceneName(const ::testing::TestParamInfo<Scene>& test)
{
    return kSceneNames[static_cast<int>(test.param)];
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Scenes, FftViewGround,
                         ::testing::Values(Scene::tones, Scene::noisy, Scene::notchLeftOfEdge, Scene::notchRightOfEdge), sceneName);
