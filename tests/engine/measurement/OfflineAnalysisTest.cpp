/*
 * Tests offline analysis of whole in-memory buffers: the window chosen from a transport start, the
 * analyser configuration sized from the buffer, the confidence notes, and refused inputs. Loudness
 * is checked against libebur128 and known tones, along with silence, odd channel counts and
 * non-finite samples. sine and musicLike build deterministic planar buffers, and analyze wraps
 * analyzeBufferOffline around them. The loudness-range and noise-floor boundary tests skip audio
 * entirely: they fill a StreamingAnalyzer's collected series by hand and call finaliseCapture, so
 * the finishing rules are tested alone.
 */
#include "engine/measurement/OfflineAnalysis.h"
#include "engine/measurement/StreamingAnalyzer.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace nemro::measurement_v2;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Holds audio as one vector per channel; pointers() yields the planar array of channel starts that
// analyzeBufferOffline takes, and it stays valid only while channels is not resized.
struct Buffer
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers() const
    {
        std::vector<const float*> p;
        for (const auto& c : channels)
            p.push_back(c.data());
        return p;
    }
    // Length of channel 0; the helpers here always make channels of equal length.
    int samples() const { return channels.empty() ? 0 : static_cast<int>(channels[0].size()); }
    int count() const { return static_cast<int>(channels.size()); }
};

// Every channel is the same copy of one tone, so the channels are identical by construction.
Buffer sine(double hz, double peakDb, double seconds, double fs, int channelCount = 2)
{
    // Sample count rounds seconds times rate, e.g. 0.5 s at 48000 Hz gives 24000.
    const auto n = static_cast<std::size_t>(std::llround(seconds * fs));
    // Peak dB to amplitude: -20 dB gives 0.1, and 0 dB gives full scale 1.0.
    const double amplitude = std::pow(10.0, peakDb / 20.0);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / fs));
    Buffer b;
    b.channels.assign(static_cast<std::size_t>(channelCount), x);
    return b;
}

// Music-like stereo material: a bass line, a chord pad, a kick on the beat
// and noise hats off the beat, with a slowly varying level and a little width.
Buffer musicLike(double seconds, double fs, unsigned seed = 5)
{
    const auto n = static_cast<std::size_t>(std::llround(seconds * fs));
    // The fixed seed makes the hat noise, and so every measurement of this buffer, repeat exactly.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Buffer b;
    b.channels.assign(2, std::vector<float>(n, 0.0f));
    const double beat = 0.5; // 120 BPM
    const double bassNotes[] = { 55.0, 55.0, 73.42, 82.41 };
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / fs;
        // Four 2-second bars cycle through the four bass notes.
        const int bar = static_cast<int>(t / (4 * beat)) % 4;
        const double inBeat = std::fmod(t, beat);
        const double swell = 0.7 + 0.3 * std::sin(2.0 * kPi * t / 7.0);
        const double bass = 0.25 * std::sin(2.0 * kPi * bassNotes[bar] * t);
        const double pad = 0.06 * (std::sin(2.0 * kPi * 220.0 * t) + std::sin(2.0 * kPi * 277.18 * t)
                                   + std::sin(2.0 * kPi * 329.63 * t));
        // Kick: amplitude decays with a 60 ms time constant while its frequency falls from 130 Hz
        // toward 50 Hz.
        const double kick = 0.5 * std::exp(-inBeat / 0.06) * std::sin(2.0 * kPi * (50.0 + 80.0 * std::exp(-inBeat / 0.02)) * t);
        // Shifted half a beat so the hats land between kicks.
        const double offBeat = std::fmod(t + beat / 2.0, beat);
        const double hat = 0.08 * std::exp(-offBeat / 0.02) * static_cast<double>(noise(rng));
        const double common = swell * (bass + pad) + kick;
        b.channels[0][i] = static_cast<float>(common + hat * 1.2);
        // The right channel differs in hat gain and adds a quiet 660 Hz tone, which gives the mix
        // a little width.
        b.channels[1][i] = static_cast<float>(common + hat * 0.8 + 0.02 * std::sin(2.0 * kPi * 660.0 * t));
    }
    return b;
}

// A start of -1 passes no transport position, so the whole buffer is analysed; accepted receives
// the return value when it is given.
MeasurementSnapshot analyze(const Buffer& b, double fs, std::int64_t start = -1, bool* accepted = nullptr,
                            SourceKind kind = SourceKind::Unspecified, const std::string& id = "")
{
    MeasurementSnapshot out;
    const auto p = b.pointers();
    const bool ok = analyzeBufferOffline(p.data(), b.count(), b.samples(), fs, kind, id, start, out);
    if (accepted != nullptr)
        *accepted = ok;
    return out;
}

bool valid(const MeasurementSnapshot& s, MetricValidityBit bit)
{
    return hasValidity(s.validity, bit);
}

// Reference integrated loudness from libebur128, which takes interleaved frames, so the planar
// channels are interleaved first.
double ebur128Integrated(const Buffer& b, double fs)
{
    ebur128_state* st = ebur128_init(static_cast<unsigned>(b.count()), static_cast<unsigned long>(fs), EBUR128_MODE_I);
    std::vector<float> interleaved(static_cast<std::size_t>(b.samples()) * static_cast<std::size_t>(b.count()));
    for (std::size_t i = 0; i < static_cast<std::size_t>(b.samples()); ++i)
        for (std::size_t c = 0; c < b.channels.size(); ++c)
            interleaved[i * b.channels.size() + c] = b.channels[c][i];
    ebur128_add_frames_float(st, interleaved.data(), static_cast<std::size_t>(b.samples()));
    double loudness = 0.0;
    ebur128_loudness_global(st, &loudness);
    ebur128_destroy(&st);
    return loudness;
}

// Checks the reset values that a refused call must leave; label names the failing case.
void expectDefaultRecord(const MeasurementSnapshot& s, const std::string& label)
{
    EXPECT_EQ(s.sample_count, 0) << label;
    EXPECT_EQ(s.integrated_lufs, -120.0f) << label;
    EXPECT_EQ(s.sample_peak_db, -120.0f) << label;
    EXPECT_EQ(s.silence_ratio, 1.0f) << label;
    EXPECT_EQ(s.stereo_correlation, 1.0f) << label;
    EXPECT_EQ(s.transportStartSample, -1) << label;
    EXPECT_EQ(s.transportEndSample, -1) << label;
    EXPECT_TRUE(s.sourceId.empty()) << label;
    EXPECT_TRUE(s.confidenceNote.empty()) << label;
    EXPECT_EQ(validityMask(s), 0u) << label;
}

} // namespace

TEST(OfflineAnalysis, WindowTable)
{
    struct Case
    {
        std::int64_t n;
        double rate;
        std::int64_t start;
        std::int64_t offset;
        std::int64_t length;
    };
    // With a start, the window is at most 30 seconds from that start, clamped to the buffer; with
    // -1 it is the whole buffer, and a start past the end backs up to the last sample. The length
    // is 30 s times the rate, rounded half to even and raised to 1 if it would round to 0: 30 ×
    // 0.25 = 7.5 gives 8, and 30 × 0.75 = 22.5 gives 22.
    const Case cases[] = {
        { 2880000, 48000, 0, 0, 1440000 },      // 60 s from 0: the first 30 s
        { 2880000, 48000, -1, 0, 2880000 },     // no position: the whole buffer
        { 2880000, 48000, 2000000, 2000000, 880000 },
        { 1000, 48000, 5000, 999, 1 },          // beyond the end: the last sample
        { 1000, 48000, 999, 999, 1 },
        { 100, 0.25, 0, 0, 8 },                 // 7.5 rounds half to even: 8
        { 100, 0.75, 0, 0, 22 },                // 22.5 rounds half to even: 22
        { 100, 1.0 / 64.0, 0, 0, 1 },           // below 2 samples: 1
        { 100, 1.0 / 16.0, 10, 10, 2 },         // 1.875 -> 2
    };
    for (const Case& c : cases)
    {
        const OfflineWindow w = offlineWindow(c.n, c.rate, c.start);
        EXPECT_EQ(w.offset, c.offset) << c.n << " samples at " << c.rate << " from " << c.start;
        EXPECT_EQ(w.length, c.length) << c.n << " samples at " << c.rate << " from " << c.start;
    }
    // 240 s of audio gives 245 and one sample more gives 246, while 10 s of audio and the 0.5 Hz
    // rate both give 60.
    EXPECT_EQ(offlineAnalyzerConfig(480000, 48000).maxSeconds, 60);
    EXPECT_EQ(offlineAnalyzerConfig(240 * 44100, 44100).maxSeconds, 245);
    EXPECT_EQ(offlineAnalyzerConfig(240 * 44100 + 1, 44100).maxSeconds, 246);
    EXPECT_EQ(offlineAnalyzerConfig(100, 0.5).maxSeconds, 60);
    // The remaining settings are the same whatever the length or rate.
    const AnalyzerConfig config = offlineAnalyzerConfig(48000, 48000);
    EXPECT_EQ(config.fftSize, 8192);
    EXPECT_EQ(config.hopSize, 4096);
    EXPECT_EQ(config.gateDb, -60.0f);
    EXPECT_EQ(config.maxAnalysisHz, 20000.0f);
    EXPECT_EQ(config.pitchMinHz, 45.0f);
    EXPECT_EQ(config.pitchMaxHz, 2000.0f);
}

TEST(OfflineAnalysis, ConfidenceNotes)
{
    // Each reason bit adds one note, joined with "; " in bit order; 31 holds bits 1 to 16 and
    // lists all five.
    EXPECT_EQ(confidenceNoteFor(0), "");
    EXPECT_EQ(confidenceNoteFor(4), "capture under 2 seconds");
    EXPECT_EQ(confidenceNoteFor(4 | 16), "capture under 2 seconds; too few spectral frames");
    EXPECT_EQ(confidenceNoteFor(31),
              "capture exceeded the analyser's stored-event limit, so distribution metrics describe only the earlier "
              "part of it; loudness range measured over a partial capture; it describes this excerpt, not the whole "
              "programme; capture under 2 seconds; capture mostly silent; too few spectral frames");
    // Bit 32 adds no text, so only the mostly-silent note remains.
    EXPECT_EQ(confidenceNoteFor(8 | 32), "capture mostly silent");
}

TEST(OfflineAnalysis, RefusedBuffersGiveTheDefaultRecord)
{
    const Buffer good = sine(1000, -20, 0.5, 48000);
    const auto p = good.pointers();
    struct Case
    {
        const char* label;
        const float* const* channels;
        int numChannels;
        int numSamples;
        double rate;
    };
    // Each case breaks one argument: sample count, channel count, a zero, negative or NaN rate, or
    // a null channel array.
    const Case cases[] = {
        { "zero samples", p.data(), 2, 0, 48000 },
        { "negative samples", p.data(), 2, -10, 48000 },
        { "zero channels", p.data(), 0, good.samples(), 48000 },
        { "rate 0", p.data(), 2, good.samples(), 0 },
        { "negative rate", p.data(), 2, good.samples(), -48000 },
        { "NaN rate", p.data(), 2, good.samples(), std::numeric_limits<double>::quiet_NaN() },
        { "null channel array", nullptr, 2, good.samples(), 48000 },
    };
    for (const Case& c : cases)
    {
        MeasurementSnapshot out;
        out.integrated_lufs = 3.0f; // stale content must be cleared
        out.sourceId = "stale";
        EXPECT_FALSE(analyzeBufferOffline(c.channels, c.numChannels, c.numSamples, c.rate, SourceKind::Reference,
                                          "ref:1", 0, out))
            << c.label;
        // A refused call must reset every checked field, not just return false.
        expectDefaultRecord(out, c.label);
    }
}

TEST(OfflineAnalysis, SixtySecondsFromStartZeroAnalyseTheFirstThirty)
{
    const Buffer b = sine(440, -20, 60, 48000);
    bool accepted = false;
    const MeasurementSnapshot s = analyze(b, 48000, 0, &accepted, SourceKind::Reference, "ref:2");
    ASSERT_TRUE(accepted);
    // 30 s taken from 60 s at 48000 Hz is 1440000 samples, and the transport end is the start plus
    // that length.
    EXPECT_EQ(s.sample_count, 1440000);
    EXPECT_EQ(s.transportStartSample, 0);
    EXPECT_EQ(s.transportEndSample, 1440000);
    EXPECT_FLOAT_EQ(s.duration_sec, 30.0f);
    EXPECT_EQ(s.sample_rate, 48000.0);
    EXPECT_EQ(s.num_channels, 2);
    EXPECT_EQ(s.sourceKind, SourceKind::Reference);
    EXPECT_EQ(s.sourceId, "ref:2");
    EXPECT_EQ(s.captureId, 0u);
    EXPECT_EQ(s.captureGeneration, 0u);
    EXPECT_TRUE(valid(s, ValidLra));
    // A steady tone over this 30 s window sets only the partial loudness-range reason.
    EXPECT_EQ(s.confidenceReasonMask, static_cast<std::uint32_t>(ConfidenceReason::lraPartial)) << s.confidenceNote;
    EXPECT_NEAR(s.lra, 0.0f, 0.2f);
}

TEST(OfflineAnalysis, StartBeyondTheEndAnalysesTheLastSample)
{
    const Buffer b = sine(440, -6, 0.1, 48000);
    // A start past the end leaves a one-sample window at the final sample.
    const MeasurementSnapshot s = analyze(b, 48000, 1000000);
    EXPECT_EQ(s.sample_count, 1);
    EXPECT_EQ(s.transportStartSample, b.samples() - 1);
    EXPECT_EQ(s.transportEndSample, b.samples());
    EXPECT_TRUE(valid(s, ValidLevel));
    const double last = std::fabs(static_cast<double>(b.channels[0].back()));
    // With one sample, the peak is that sample's magnitude in dB.
    EXPECT_NEAR(static_cast<double>(s.sample_peak_db), 20.0 * std::log10(last), 1e-3);
}

TEST(OfflineAnalysis, FullScale997HzSineReadsZeroLufs)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        // At both rates, a 997 Hz tone at full scale in both channels must read 0 LUFS.
        const Buffer b = sine(997, 0.0, 10.0, fs);
        const MeasurementSnapshot s = analyze(b, fs);
        ASSERT_TRUE(valid(s, ValidLoudness)) << fs;
        EXPECT_NEAR(s.integrated_lufs, 0.0f, 0.05f) << fs;
        EXPECT_NEAR(s.momentary_lufs, 0.0f, 0.05f) << fs;
        EXPECT_NEAR(s.sample_peak_db, 0.0f, 0.01f) << fs;
        EXPECT_GE(s.true_peak_db, s.sample_peak_db) << fs;
        // A 0 dBFS sample peak sets the true-peak clip flag.
        EXPECT_TRUE(s.true_peak_clip) << fs;
        // No start was given, so no transport range is recorded.
        EXPECT_EQ(s.transportStartSample, -1) << fs;
        EXPECT_EQ(s.transportEndSample, -1) << fs;
        EXPECT_EQ(s.sample_count, b.samples()) << fs;
        EXPECT_EQ(s.confidenceReasonMask, 0u) << s.confidenceNote;
        // Identical channels give correlation 1 and zero width.
        EXPECT_NEAR(s.stereo_correlation, 1.0f, 1e-6f);
        EXPECT_NEAR(s.stereo_width, 0.0f, 1e-6f);
        EXPECT_TRUE(valid(s, ValidStereo));
    }
}

TEST(OfflineAnalysis, IntegratedLoudnessAgreesWithLibebur128)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        const Buffer b = musicLike(12.0, fs);
        const MeasurementSnapshot s = analyze(b, fs);
        ASSERT_TRUE(valid(s, ValidLoudness)) << fs;
        // Integrated loudness must agree with libebur128 to within 0.1 LU at both rates.
        EXPECT_NEAR(static_cast<double>(s.integrated_lufs), ebur128Integrated(b, fs), 0.1) << fs;
        EXPECT_TRUE(valid(s, ValidBands)) << fs;
        EXPECT_TRUE(valid(s, ValidDynamics)) << fs;
        EXPECT_GT(s.spectral_frames, 4u) << fs;
        float fractionSum = 0.0f;
        for (float f : s.band_fraction)
            fractionSum += f;
        // The band fractions split the analysed energy between them, so they sum to 1.
        EXPECT_NEAR(fractionSum, 1.0f, 1e-4f);
    }
}

TEST(OfflineAnalysis, LoudnessRangeOfTwoToneLevels)
{
    // EBU Tech 3342 case 1: 20 s at -20 dBFS then 20 s at -30 dBFS: 10 +/- 1 LU.
    const double fs = 48000;
    Buffer b = sine(1000, -20, 20, fs);
    // Only quiet's length is used; its samples are generated again below.
    const Buffer quiet = sine(1000, -30, 20, fs);
    for (std::size_t c = 0; c < 2; ++c)
    {
        // Keep the phase continuous across the two segments.
        const double amplitude = std::pow(10.0, -30.0 / 20.0);
        // Continuing the sample index from the end of the loud part keeps the sine's phase
        // unbroken, so the join adds no click.
        const std::size_t offset = b.channels[c].size();
        for (std::size_t i = 0; i < quiet.channels[c].size(); ++i)
            b.channels[c].push_back(static_cast<float>(
                amplitude * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(offset + i) / fs)));
    }
    const MeasurementSnapshot s = analyze(b, fs);
    ASSERT_TRUE(valid(s, ValidLra));
    EXPECT_NEAR(s.lra, 10.0f, 1.0f);
    EXPECT_NEAR(s.loudest_short_term_lufs, -20.0f, 0.2f);
    EXPECT_NEAR(s.quietest_short_term_lufs, -30.0f, 0.2f);
    // Even 40 seconds of audio sets the partial-range reason.
    EXPECT_EQ(s.confidenceReasonMask & ConfidenceReason::lraPartial, ConfidenceReason::lraPartial);
}

TEST(OfflineAnalysis, ShortBuffersCarryTheirNotes)
{
    const double fs = 48000;
    // 1.5 s of music: 16 spectral frames, under 2 seconds.
    const MeasurementSnapshot s = analyze(musicLike(1.5, fs), fs);
    EXPECT_EQ(s.confidenceReasonMask, static_cast<std::uint32_t>(ConfidenceReason::under2s)) << s.confidenceNote;
    EXPECT_EQ(s.confidenceNote, "capture under 2 seconds");
    EXPECT_TRUE(s.low_confidence);

    // 0.25 s: one spectral frame.
    const MeasurementSnapshot t = analyze(musicLike(0.25, fs), fs);
    // Under 4 spectral frames, the fewFrames reason joins under2s.
    EXPECT_LT(t.spectral_frames, 4u);
    EXPECT_EQ(t.confidenceNote, "capture under 2 seconds; too few spectral frames");
    EXPECT_EQ(t.confidenceReasonMask, static_cast<std::uint32_t>(ConfidenceReason::under2s | ConfidenceReason::fewFrames));
}

TEST(OfflineAnalysis, DigitalSilence)
{
    const double fs = 48000;
    // A tone at -200 dBFS (far below the gate) and exact digital zero.
    const MeasurementSnapshot s = analyze(sine(1000, -200, 3.0, fs), fs);
    Buffer zero;
    zero.channels.assign(2, std::vector<float>(static_cast<std::size_t>(3 * fs), 0.0f));
    const MeasurementSnapshot z = analyze(zero, fs);
    for (const MeasurementSnapshot* r : { &s, &z })
    {
        // Both buffers count as fully silent: loudness and dynamics are invalid while the level
        // stays valid, and active RMS equals whole RMS.
        EXPECT_EQ(r->silence_ratio, 1.0f);
        EXPECT_FALSE(valid(*r, ValidDynamics));
        EXPECT_FALSE(valid(*r, ValidLoudness));
        EXPECT_TRUE(valid(*r, ValidLevel));
        EXPECT_EQ(r->active_rms_db, r->whole_rms_db);
        EXPECT_NE(r->confidenceReasonMask & ConfidenceReason::mostlySilent, 0u);
        EXPECT_EQ(r->crest_factor_db, 0.0f);
    }
    // Exact zeros land on the -120 dB floor.
    EXPECT_EQ(z.whole_rms_db, -120.0f);
    EXPECT_EQ(z.active_rms_db, -120.0f);
    EXPECT_EQ(z.integrated_lufs, -120.0f);
    // Three seconds of silence still carries the too-few-spectral-frames note.
    EXPECT_EQ(z.confidenceNote, "capture mostly silent; too few spectral frames");
}

TEST(OfflineAnalysis, MonoAndSixChannelBuffers)
{
    const double fs = 48000;
    const Buffer stereo = musicLike(3.0, fs);

    Buffer mono;
    mono.channels.push_back(stereo.channels[0]);
    const MeasurementSnapshot m = analyze(mono, fs);
    EXPECT_EQ(m.num_channels, 1);
    EXPECT_FALSE(valid(m, ValidStereo));
    // Mono leaves the stereo fields at their defaults and marks stereo invalid.
    EXPECT_EQ(m.stereo_correlation, 1.0f);
    EXPECT_EQ(m.stereo_width, 0.0f);
    for (float c : m.band_correlation)
        EXPECT_NEAR(c, 1.0f, 1e-6f);

    // Only the first two of six channels are analysed.
    Buffer six = stereo;
    // Four extra full-scale 3 kHz channels would change loudness and peak if they were read.
    for (int c = 0; c < 4; ++c)
        six.channels.push_back(sine(3000, 0, 3.0, fs, 1).channels[0]);
    const MeasurementSnapshot a = analyze(stereo, fs);
    const MeasurementSnapshot b = analyze(six, fs);
    EXPECT_EQ(b.num_channels, 2);
    EXPECT_EQ(a.integrated_lufs, b.integrated_lufs);
    EXPECT_EQ(a.sample_peak_db, b.sample_peak_db);
    EXPECT_EQ(a.stereo_correlation, b.stereo_correlation);
    EXPECT_EQ(validityMask(a), validityMask(b));
    for (int i = 0; i < kNumBands; ++i)
        EXPECT_EQ(a.band_db[i], b.band_db[i]);
}

TEST(OfflineAnalysis, NonFiniteSamplesGiveAFiniteRecord)
{
    const double fs = 48000;
    Buffer b = musicLike(3.0, fs);
    // One NaN and two infinities at scattered positions across both channels.
    b.channels[0][100] = std::numeric_limits<float>::quiet_NaN();
    b.channels[1][5000] = std::numeric_limits<float>::infinity();
    b.channels[0][90000] = -std::numeric_limits<float>::infinity();
    bool accepted = false;
    const MeasurementSnapshot s = analyze(b, fs, -1, &accepted);
    ASSERT_TRUE(accepted);
    const float values[] = { s.sample_peak_db, s.true_peak_db, s.active_rms_db, s.whole_rms_db, s.integrated_lufs,
                             s.momentary_lufs, s.crest_factor_db, s.stereo_correlation, s.stereo_width,
                             s.lr_imbalance_db, s.mono_fold_loss_db, s.dc_offset, s.spectral_slope_db_per_oct,
                             s.spectral_flatness, s.noise_floor_db, s.transient_index_db, s.duration_sec };
    for (float v : values)
        EXPECT_TRUE(std::isfinite(v));
    for (int i = 0; i < kNumBands; ++i)
        EXPECT_TRUE(std::isfinite(s.band_db[i]));
    // Loudness stays valid, so a few bad samples do not void the capture.
    EXPECT_TRUE(valid(s, ValidLoudness));

    Buffer allNan;
    allNan.channels.assign(2, std::vector<float>(48000, std::numeric_limits<float>::quiet_NaN()));
    // An all-NaN buffer reads like silence: peak at the floor and a silence ratio of 1.
    const MeasurementSnapshot n = analyze(allNan, fs);
    EXPECT_EQ(n.sample_peak_db, -120.0f);
    EXPECT_EQ(n.silence_ratio, 1.0f);
}

TEST(OfflineAnalysis, LoudnessRangeCountBoundaries)
{
    // 27 gated short-term values: no range; 28..57: a partial range; 58: a full one.
    struct Case
    {
        int values;
        bool validLra;
        bool partial;
    };
    const Case cases[] = { { 3, false, false }, { 27, false, false }, { 28, true, true },
                           { 57, true, true },  { 58, true, false },  { 80, true, false } };
    for (const Case& c : cases)
    {
        auto analyzer = std::make_unique<StreamingAnalyzer>();
        // Configured as for a 90-second buffer, before the short-term values are filled in by
        // hand.
        analyzer->prepare(48000, 2, offlineAnalyzerConfig(48000 * 90, 48000));
        analyzer->reset(CaptureMetadata{});
        for (int i = 0; i < c.values; ++i)
            analyzer->shortTermSeries.push_back(i % 2 == 0 ? -20.0f : -25.0f);
        analyzer->shortTermSeries.push_back(-80.0f); // below the absolute gate: never counted
        MeasurementSnapshot s;
        finaliseCapture(*analyzer, s);
        EXPECT_EQ(valid(s, ValidLra), c.validLra) << c.values;
        EXPECT_EQ((s.confidenceReasonMask & ConfidenceReason::lraPartial) != 0, c.partial) << c.values;
        // short_term_lufs reports the last value pushed, even though the gate leaves it out of the
        // range.
        EXPECT_EQ(s.short_term_lufs, -80.0f) << c.values;
        if (c.validLra)
        {
            EXPECT_NEAR(s.lra, 5.0f, 1e-4f) << c.values;
            EXPECT_NEAR(s.short_term_level_range, 5.0f, 1e-4f) << c.values;
            EXPECT_EQ(s.loudest_short_term_lufs, -20.0f) << c.values;
            EXPECT_EQ(s.quietest_short_term_lufs, -25.0f) << c.values;
        }
    }
}

TEST(OfflineAnalysis, NoiseFloorNeedsTenBlocksAndASpread)
{
    struct Case
    {
        const char* label;
        std::vector<double> blockDb;
        bool validFloor;
        float floorDb;
    };
    // Nine blocks give no floor while ten do; -31 among -20 blocks fails with only an 11 dB
    // spread; in the last case the quietest block, -25, equals the median -25, which is above
    // median minus 6.
    const Case cases[] = {
        { "nine blocks", { -80, -20, -20, -20, -20, -20, -20, -20, -20 }, false, -120.0f },
        { "ten blocks", { -80, -20, -20, -20, -20, -20, -20, -20, -20, -20 }, true, -80.0f },
        { "spread under 12 dB", { -31, -20, -20, -20, -20, -20, -20, -20, -20, -20 }, false, -120.0f },
        { "floor above median - 6", { -25, -25, -25, -25, -25, -25, -13, -13, -13, -13 }, false, -120.0f },
    };
    for (const Case& c : cases)
    {
        auto analyzer = std::make_unique<StreamingAnalyzer>();
        analyzer->prepare(48000, 1, offlineAnalyzerConfig(48000, 48000));
        analyzer->reset(CaptureMetadata{});
        for (double db : c.blockDb)
            analyzer->blockPower.push_back(std::pow(10.0, db / 10.0));
        // Gives the capture a nonzero sample count and power sum alongside the blocks.
        analyzer->samplesFed = 1;
        analyzer->powerSum = 1e-4;
        MeasurementSnapshot s;
        finaliseCapture(*analyzer, s);
        EXPECT_EQ(valid(s, ValidNoiseFloor), c.validFloor) << c.label;
        EXPECT_NEAR(s.noise_floor_db, c.floorDb, 1e-3f) << c.label;
    }
}

TEST(OfflineAnalysis, SteadyToneGivesPitchBandsAndCrest)
{
    const double fs = 48000;
    const MeasurementSnapshot s = analyze(sine(440, -12, 3.0, fs), fs);
    ASSERT_TRUE(valid(s, ValidPitch)) << "coverage " << s.pitch_coverage << " confidence " << s.pitch_confidence;
    EXPECT_NEAR(s.pitch_hz, 440.0f, 2.0f);
    EXPECT_LE(s.pitch_stability_cents, 5.0f);
    // The steady tone is pitched across the whole capture.
    EXPECT_NEAR(s.pitch_coverage, 1.0f, 1e-6f);
    EXPECT_TRUE(valid(s, ValidThd));
    EXPECT_LT(s.thd_percent, 1.0f);
    EXPECT_TRUE(valid(s, ValidBands));
    // All energy of the 440 Hz tone falls in band 2.
    EXPECT_GT(s.band_fraction[2], 0.99f); // 440 Hz lies in "box" (300-600 Hz)
    // A sine's RMS is 3.01 dB under its peak, so -12 gives -15.01, and the crest factor is that
    // 3.01 dB gap.
    EXPECT_NEAR(s.active_rms_db, -15.01f, 0.05f);
    EXPECT_NEAR(s.crest_factor_db, 3.01f, 0.05f);
}
