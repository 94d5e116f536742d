/*
 * Builds a fixed legacy-request fixture: figure builders return frozen Reader readings,
 * `liveRecord` turns an `AudioAnalysis` into the realtime master record, and `Session` wires a
 * processor and a shared-memory writer onto one private segment. The members must be declared in
 * this order. JUCE starts first, then the segment name exists before `processor` and `writer` take
 * it. The constructor opens the writer and pins the processor's clock to `fixedNow`. Tests then
 * call `putReader` or `putBand` to fill slots, and `rememberKickHistory`, `freezeMaster` and
 * `loadReferences` to seed processor state under the matching lock.
 */
#pragma once

// A realistic session for the legacy request tests: a processor on a private
// segment whose Reader slots (Kick, Bass, Lead Vox and an unnamed quiet FX
// return) are written straight into the segment under a fixed clock, the live
// master record published as the audio thread would, and a short transcript.
// The figures are frozen here so the golden bodies do not move with the analyzer.

#include "chat/legacy/LegacyRequests.h"
#include "processor/PluginProcessor.h"
#include "reader/NemroSharedMemory.h"
#include "tests/chat/PromptFixtures.h"
#include "tests/reader/TestSegment.h"

#include <cstring>

namespace nemro::legacy_test
{
// Sets each of the low twenty validity bits, (1 << 20) - 1; the builders below clear single bits
// from it.
constexpr std::uint64_t kAllValid = (1ull << 20) - 1;
// The one clock reading every test sees; slot heartbeats are stamped relative to it.
constexpr double kNowMs = 7.5e6;

// A plain function, so its address can be handed to `setClock`; every clock read then returns
// 7,500,000 ms.
inline double fixedNow()
{
    return kNowMs;
}

// Base builder used by every Reader fixture. The two lists fill `bandFraction` and `bandDb` from
// index 0 in order, so callers pass exactly seven values each. Per-instrument fields are set
// afterwards by the caller.
inline ReaderFigures figures(float integrated, float momentary, float peak, float rms, float crest,
                             std::initializer_list<float> shares, std::initializer_list<float> levels)
{
    ReaderFigures f;
    // Wetness is marked invalid by default; only a fixture that replaces the mask and sets
    // `wetnessValid` reports a tail.
    f.validityMask = kAllValid & ~std::uint64_t(nemro::measurement_v2::ValidWetness);
    f.integratedLufs = integrated;
    f.momentaryLufs = momentary;
    // Short-term is derived, not passed: the kick's momentary -9.5 gives -10.1.
    f.shortTermLufs = momentary - 0.6f;
    f.samplePeakDb = peak;
    f.activeRmsDb = rms;
    f.crestFactorDb = crest;
    int b = 0;
    for (const float s : shares)
        f.bandFraction[b++] = s;
    b = 0;
    for (const float l : levels)
        f.bandDb[b++] = l;
    // Fifteen seconds of accumulated signal, so none of these readers counts as barely played.
    f.secondsAccumulated = 15.0f;
    return f;
}

inline ReaderFigures kick()
{
    // The only fixture with a first resonance (56.25 Hz, +7.4 dB, Q 3.1); the others keep the
    // default resonance fields.
    auto f = figures(-11.8f, -9.5f, -0.9f, -13.9f, 13.0f, { 0.52f, 0.27f, 0.07f, 0.07f, 0.04f, 0.02f, 0.01f },
                     { -16.2f, -19.0f, -27.8f, -28.1f, -31.9f, -35.0f, -39.6f });
    f.stereoWidth = 0.02f;
    f.stereoCorrelation = 0.99f;
    f.transientIndexDb = 9.6f;
    f.decayTimeMs = 142.0f;
    f.pitchHz = 52.3f;
    f.pitchConfidence = 0.62f;
    f.dynamicRangeVariance = 3.8f;
    f.thdPercent = 4.1f;
    f.oddEvenRatio = 1.7f;
    f.spectralFlatness = 0.06f;
    f.resonance1Hz = 56.25f;
    f.resonance1Db = 7.4f;
    f.resonance1Q = 3.1f;
    return f;
}

inline ReaderFigures bass()
{
    auto f = figures(-13.6f, -12.8f, -4.2f, -15.1f, 10.9f, { 0.41f, 0.44f, 0.08f, 0.04f, 0.02f, 0.005f, 0.005f },
                     { -18.9f, -18.5f, -26.7f, -30.1f, -34.8f, -41.2f, -44.0f });
    f.stereoWidth = 0.12f;
    f.stereoCorrelation = 0.95f;
    f.transientIndexDb = 3.2f;
    f.decayTimeMs = 310.0f;
    f.pitchHz = 43.7f;
    f.pitchConfidence = 0.81f;
    f.dynamicRangeVariance = 1.9f;
    f.thdPercent = 14.5f;
    f.oddEvenRatio = 0.85f;
    f.spectralFlatness = 0.03f;
    return f;
}

inline ReaderFigures leadVox()
{
    auto f = figures(-17.2f, -15.9f, -5.8f, -19.4f, 13.6f, { 0.01f, 0.12f, 0.18f, 0.36f, 0.2f, 0.09f, 0.04f },
                     { -44.0f, -27.5f, -25.9f, -22.3f, -24.8f, -28.4f, -32.0f });
    // Replaces the base mask rather than extending it: `ValidWetness` is no longer masked out and
    // `ValidDecay` is. That is why `decayTimeMs` is left at its default here.
    f.validityMask = (kAllValid & ~std::uint64_t(nemro::measurement_v2::ValidDecay));
    f.stereoWidth = 0.46f;
    f.stereoCorrelation = 0.71f;
    f.transientIndexDb = 4.4f;
    f.pitchHz = 220.4f;
    f.pitchConfidence = 0.74f;
    f.dynamicRangeVariance = 5.6f;
    f.thdPercent = 6.8f;
    f.oddEvenRatio = 1.1f;
    f.spectralFlatness = 0.18f;
    // Paired with the mask above so the slot carries a tail value (-31.5 dB) as well as the
    // wetness flag.
    f.wetnessValid = true;
    f.wetnessTailDb = -31.5f;
    return f;
}

inline ReaderFigures fxReturn()
{
    // A quiet return near -44 LUFS with wide, weakly correlated stereo. It sets no `pitchHz`, and
    // `putBand` writes it with an empty name.
    auto f = figures(-44.0f, -41.5f, -30.2f, -46.0f, 16.2f, { 0.02f, 0.1f, 0.14f, 0.3f, 0.24f, 0.12f, 0.08f },
                     { -62.0f, -55.1f, -53.7f, -50.2f, -51.4f, -54.6f, -56.3f });
    f.stereoWidth = 1.1f;
    f.stereoCorrelation = 0.18f;
    f.transientIndexDb = 1.1f;
    f.decayTimeMs = 900.0f;
    f.pitchConfidence = 0.2f;
    f.dynamicRangeVariance = 6.4f;
    f.spectralFlatness = 0.41f;
    return f;
}

// The second Analyze of each request kind: the kick lifted, the bass's mud cut, the master's
// limiter pulled back; and what the first answers said.
inline ReaderFigures louderKick()
{
    // Starts from `kick()`, so every field not reassigned here (momentary, short-term, shares,
    // resonance) is the first pass's value.
    auto f = kick();
    f.integratedLufs = -10.9f;
    f.samplePeakDb = -0.4f;
    f.bandDb[0] = -14.8f;
    f.dynamicRangeVariance = 2.7f;
    f.decayTimeMs = 155.0f;
    return f;
}

inline ReaderFigures cutBass()
{
    auto f = bass();
    // Drops only band 1 by 2.1 dB (-18.5 to -20.6) and its share from 0.44 to 0.36, with
    // integrated loudness 0.5 dB lower.
    f.bandDb[1] = -20.6f;
    f.bandFraction[1] = 0.36f;
    f.integratedLufs = -14.1f;
    return f;
}

// The master as the mastering capture froze it, and the same section after the limiter change.
inline AudioAnalysis capturedMaster()
{
    // Starts from the shared prompt fixture's master and only pins the true-peak figure and its
    // clip flag.
    auto a = nemro::prompt_fixture::master();
    a.truePeakDb = -0.6f;
    a.truePeakClip = false;
    return a;
}

inline AudioAnalysis masterAfterLimiterChange()
{
    // Built on `capturedMaster()`, so `truePeakClip` stays false and every field not reassigned
    // keeps the captured value.
    auto a = capturedMaster();
    a.lufsIntegrated = -8.4f;
    a.lufsMomentary = -6.9f;
    a.truePeakDb = -1.1f;
    a.peakDb = -1.2f;
    a.rmsDb = -10.1f;
    // Chained assignment: crest factor and dynamic range both become 8.2 dB.
    a.crestFactorDb = a.dynamicRangeDb = 8.2f;
    a.lra = 2.4f;
    // Shifts one fingerprint entry and one band level, so the record differs from the captured one
    // in more than loudness.
    a.fingerprint[3] += 0.6f;
    a.bandDb[1] -= 1.5f;
    return a;
}

// Canned texts of earlier answers and a stems-mix report, held as static C strings so tests can
// compare them verbatim.
inline const char* const kStemsMixText =
    "FULL MIX ANALYSIS (2 stems)\nKick: -11.8 LUFS, peak -0.8 dBFS\nBass: -13.9 LUFS, peak -3.1 dBFS";
inline const char* const kLastMasteringAnswer = "LOUDNESS: -7.8 LUFS integrated is hot for Tech House club play.\n- "
                                                "Pull the limiter input down 1 dB.\n- Set the ceiling to -1.0 dBTP.";
inline const char* const kLastFullMixAnswer = "HIERARCHY: [Kick: -11.8 LUFS (avg-stem delta +2.3 dB)] Good.\n[Bass: "
                                              "Problem] Mud builds up at 80-300 Hz.\n- Cut the bass 2 dB at 180 Hz.";

// The live master record the audio thread would publish for these figures.
inline nemro::measurement_v2::RealtimeSnapshot liveRecord(const AudioAnalysis& a)
{
    // Copies each validity bit below `kValidityCount` from the analysis mask into the record one
    // by one; mask bits at or above that count are not carried over.
    nemro::measurement_v2::RealtimeSnapshot r;
    for (int bit = 0; bit < nemro::measurement_v2::kValidityCount; ++bit)
    {
        const auto b = static_cast<nemro::measurement_v2::MetricValidityBit>(1ull << bit);
        nemro::measurement_v2::setValidity(r.validity, b, (a.validityMask & (1ull << bit)) != 0);
    }
    r.source_capture_id = a.captureId;
    r.capture_generation = a.captureGeneration;
    r.transport_start_sample = a.transportStartSample;
    r.transport_end_sample = a.transportEndSample;
    r.duration_sec = a.analysisDurationSec;
    r.sample_peak_db = a.peakDb;
    r.true_peak_db = a.truePeakDb;
    r.active_rms_db = a.rmsDb;
    r.momentary_lufs = a.lufsMomentary;
    r.integrated_lufs = a.lufsIntegrated;
    r.lra = a.lra;
    r.loudest_short_term_lufs = a.lufsShortMax;
    r.quietest_short_term_lufs = a.lufsShortMin;
    r.crest_factor_db = a.crestFactorDb;
    r.dynamic_range_variance = a.dynamicRangeVariance;
    // Transient index in the record is taken from the analysis's `transientRatio` field.
    r.transient_index_db = a.transientRatio;
    // The band arrays are copied at seven entries, band correlation at four and the fingerprint at
    // sixteen, matching the loop bounds here.
    for (int b = 0; b < 7; ++b)
    {
        r.band_fraction[b] = a.bandShare[b];
        r.band_db[b] = a.bandDb[b];
    }
    r.spectral_slope_db_per_oct = a.spectralSlope;
    r.spectral_flatness = a.spectralFlatness;
    r.sibilance_ratio = a.sibilanceRatio;
    r.noise_floor_db = a.noiseFloorDb;
    r.silence_ratio = a.silenceRatio;
    r.stereo_correlation = a.stereoCorrelation;
    r.stereo_width = a.stereoWidth;
    r.lr_imbalance_db = a.lrImbalanceDb;
    r.mono_fold_loss_db = a.monoFoldLossDb;
    r.dc_offset = a.dcOffset;
    for (int b = 0; b < 4; ++b)
        r.band_correlation[b] = a.bandCorrelation[b];
    r.thd_percent = a.thdPercent;
    r.odd_even_ratio = a.oddEvenRatio;
    // The analysis frame count is narrowed to the record's unsigned 32-bit field.
    r.spectral_frames = static_cast<std::uint32_t>(a.spectralFrames);
    r.clipping = a.clipping;
    r.true_peak_clip = a.truePeakClip;
    for (int i = 0; i < 16; ++i)
        r.signal_fingerprint[i] = a.fingerprint[i];
    return r;
}

// Owns the whole fixture; members are built top to bottom, and the processor and writer both use
// `segment.get()`, so `segment` must stay above them.
class Session
{
public:
    // Started before any other member so JUCE is initialised when the processor is constructed.
    juce::ScopedJuceInitialiser_GUI juce;
    GenreTolerances tables { GenreTolerances::embeddedDocument() };
    nemro::reader::test::ScopedSegmentName segment;
    NemroAudioProcessor processor { segment.get() };
    nemro::reader::NemroSharedMemory writer { segment.get() };
    nemro::legacy::PanelState panel;

    Session()
    {
        // The writer must be opened read-write before `putReader` touches its slots.
        writer.openReadWrite();
        // Freezes the channel intake's clock at `kNowMs`, so slot heartbeats written 40 ms earlier
        // read as fresh on every run.
        processor.channelIntake.setClock(&fixedNow);
        processor.setGenre("Tech House");
        processor.isPlaying.store(false);
        // Publishes the prompt fixture's master as the live record, so a request built before any
        // other publish sees a measured master.
        publishMaster(nemro::prompt_fixture::master());
        panel.language = "English";
        // The capture's status line, then the exchange since the context's last Analyze.
        panel.transcript = { { "Recording your mix... keep the music playing.", false },
                             { "Why does my drop feel small?", true },
                             { "[Kick: Problem] The kick's sub sits 4 dB under the bass.\n- Raise the kick 1.5 dB.", false } };
        // Index 1 is the user's question, so the recording status line at index 0 falls before the
        // window of advice since the last Analyze.
        panel.analysisStart = 1;
    }

    void publishMaster(const AudioAnalysis& master) { processor.liveSnapshots.publish(liveRecord(master)); }

    // Writes one reader slot directly into shared memory as a live owner would: active flag, owner
    // id 4000 + slot, timestamps, name, then every figure field.
    void putReader(int slot, const char* name, const ReaderFigures& f)
    {
        auto& s = writer.slot(slot);
        s.activeFlag = 1;
        s.ownerId = 4000u + static_cast<unsigned>(slot);
        // 7,500,000 - 40 = 7,499,960 ms; the last write uses the same stamp.
        s.heartbeatMs = static_cast<std::uint64_t>(kNowMs) - 40;
        s.lastWriteMs = s.heartbeatMs;
        // Zeroing first and copying at most size - 1 bytes leaves the name NUL-terminated even
        // when it is too long; an empty name stays all zero.
        std::memset(s.name, 0, sizeof s.name);
        std::strncpy(s.name, name, sizeof s.name - 1);
        // The name is mirrored into buffer 0 and `nameIndex` points there, so both ways of reading
        // the name agree.
        std::memcpy(s.nameBuffers[0], s.name, sizeof s.name);
        s.nameIndex = 0;
        s.momentary_lufs = f.momentaryLufs;
        s.integrated_lufs = f.integratedLufs;
        s.short_term_lufs = f.shortTermLufs;
        s.sample_peak_db = f.samplePeakDb;
        s.active_rms_db = f.activeRmsDb;
        s.crest_factor_db = f.crestFactorDb;
        for (int b = 0; b < 7; ++b)
        {
            s.band_fraction[b] = f.bandFraction[b];
            s.band_db[b] = f.bandDb[b];
        }
        s.stereo_correlation = f.stereoCorrelation;
        s.stereo_width = f.stereoWidth;
        // Boolean flags are stored in the slot as 0 or 1.
        s.clipping = f.clipping ? 1u : 0u;
        s.validityMask = f.validityMask;
        s.transient_index_db = f.transientIndexDb;
        s.decay_time_ms = f.decayTimeMs;
        s.pitch_hz = f.pitchHz;
        s.pitch_confidence = f.pitchConfidence;
        s.dynamic_range_variance = f.dynamicRangeVariance;
        s.thd_percent = f.thdPercent;
        s.odd_even_ratio = f.oddEvenRatio;
        s.spectral_flatness = f.spectralFlatness;
        s.delay_time_ms = f.delayTimeMs;
        s.seconds_accumulated = f.secondsAccumulated;
        s.resonance1_hz = f.resonance1Hz;
        s.resonance1_db = f.resonance1Db;
        s.resonance1_q = f.resonance1Q;
        s.resonance2_hz = f.resonance2Hz;
        s.resonance2_db = f.resonance2Db;
        s.resonance2_q = f.resonance2Q;
        s.wetness_tail_db = f.wetnessTailDb;
        s.wetness_valid = f.wetnessValid ? 1u : 0u;
    }

    void putBand()
    {
        // Slots 0, 1, 2 and 4 are filled; slot 3 is left as it was, and slot 4 gets an empty name.
        putReader(0, "Kick", kick());
        putReader(1, "Bass", bass());
        putReader(2, "Lead Vox", leadVox());
        putReader(4, "", fxReturn());
    }

    // What a reopened project remembers of the kick: two dismissed topics and its first
    // measurement text.
    void rememberKickHistory()
    {
        // Both lists are changed under `genreLock`. The two dismissed keys differ in case and
        // topic, so lookups are exercised on each form.
        const juce::ScopedLock sl(processor.genreLock);
        processor.dismissedAdvice.add("Kick:low_end");
        processor.dismissedAdvice.add("kick:mud");
        processor.baselineStem.add("Current measurements for Kick (saved last session) ...");
    }

    void freezeMaster(const AudioAnalysis& master)
    {
        // Master snapshot and its flag are set together under `snapshotLock`, so a reader holding
        // that lock never sees one without the other.
        const juce::ScopedLock sl(processor.snapshotLock);
        processor.masterSnapshot = master;
        processor.hasMasterSnapshot = true;
    }

    // Fills the first `count` reference entries under `refStemLock`, so `count` must not exceed
    // the size of `processor.references`. Entry 0 is named "Club master", any later one "Radio
    // edit".
    void loadReferences(int count)
    {
        const juce::ScopedLock sl(processor.refStemLock);
        for (int i = 0; i < count; ++i)
        {
            auto& r = processor.references[i];
            r.loaded = true;
            r.analyzed = true;
            r.analysis = nemro::prompt_fixture::reference();
            r.note = i == 0 ? "Club master" : "Radio edit";
            r.bpm = 125.0f;
            r.key = "A minor";
        }
    }
};
} // namespace nemro::legacy_test
