/*
 * Builds an AudioAnalysis from either capture record, MeasurementSnapshot or RealtimeSnapshot. One
 * template copies the value fields that both records name alike. Each overload then adds the
 * identity and transport fields, whose names differ between the two records. copyValuesFrom copies
 * only the AudioFigures part of another analysis.
 */
#include "processor/AudioAnalysis.h"

namespace {

using nemro::measurement_v2::MeasurementSnapshot;
using nemro::measurement_v2::RealtimeSnapshot;

// The value fields both capture records share by name.
template <typename Capture>
void fillSharedValues(AudioAnalysis& a, const Capture& c) noexcept
{
    a.lufsMomentary = c.momentary_lufs;
    a.lufsIntegrated = c.integrated_lufs;
    a.peakDb = c.sample_peak_db;
    a.truePeakDb = c.true_peak_db;
    a.rmsDb = c.active_rms_db;
    // The counts of 7 bands, 4 band correlations and 16 fingerprint values are fixed here, so the
    // arrays on both sides must hold at least that many.
    for (int b = 0; b < 7; ++b)
    {
        a.bandShare[b] = c.band_fraction[b];
        a.bandDb[b] = c.band_db[b];
    }
    // Both fields take the crest factor, since no separate dynamic range figure is read from the
    // capture.
    a.dynamicRangeDb = c.crest_factor_db;
    a.crestFactorDb = c.crest_factor_db;
    a.dynamicRangeVariance = c.dynamic_range_variance;
    a.transientRatio = c.transient_index_db;
    a.stereoCorrelation = c.stereo_correlation;
    a.stereoWidth = c.stereo_width;
    a.lrImbalanceDb = c.lr_imbalance_db;
    a.monoFoldLossDb = c.mono_fold_loss_db;
    a.dcOffset = c.dc_offset;
    a.lra = c.lra;
    a.lufsShortMax = c.loudest_short_term_lufs;
    a.lufsShortMin = c.quietest_short_term_lufs;
    a.shortTermRange = c.short_term_level_range;
    a.spectralSlope = c.spectral_slope_db_per_oct;
    a.spectralFlatness = c.spectral_flatness;
    a.sibilanceRatio = c.sibilance_ratio;
    a.noiseFloorDb = c.noise_floor_db;
    for (int b = 0; b < 4; ++b)
        a.bandCorrelation[b] = c.band_correlation[b];
    a.thdPercent = c.thd_percent;
    a.oddEvenRatio = c.odd_even_ratio;
    a.clipping = c.clipping;
    a.truePeakClip = c.true_peak_clip;
    a.lowConfidence = c.low_confidence;
    a.resonance1Hz = c.resonance1_hz;
    a.resonance1Db = c.resonance1_db;
    a.resonance1Q = c.resonance1_q;
    a.resonance2Hz = c.resonance2_hz;
    a.resonance2Db = c.resonance2_db;
    a.resonance2Q = c.resonance2_q;
    a.pitchHz = c.pitch_hz;
    a.pitchStabilityCents = c.pitch_stability_cents;
    // Bit i from byte i, except that bits 18 and 19 sit in bytes 19 and 18.
    a.validityMask = nemro::measurement_v2::validityMaskFromBytes(c.validity);
    for (int i = 0; i < 16; ++i)
        a.fingerprint[i] = c.signal_fingerprint[i];
    a.analysisDurationSec = c.duration_sec;
    // The capture's frame count is narrowed to 32 bits.
    a.spectralFrames = static_cast<std::int32_t>(c.spectral_frames);
    a.silenceRatio = c.silence_ratio;
}

} // namespace

void AudioAnalysis::copyValuesFrom(const AudioAnalysis& o) noexcept
{
    // The assignment goes through the AudioFigures base, so any member declared in AudioAnalysis
    // itself keeps this object's own value.
    static_cast<AudioFigures&>(*this) = static_cast<const AudioFigures&>(o);
}

AudioAnalysis analysisFromCapture(const MeasurementSnapshot& capture)
{
    AudioAnalysis a;
    // The shared values are filled first; the fields whose names differ by record are set
    // afterwards.
    fillSharedValues(a, capture);
    a.captureId = capture.captureId;
    a.captureGeneration = capture.captureGeneration;
    // The source kind is stored as its underlying number, cut to 8 bits.
    a.sourceKind = static_cast<std::uint8_t>(capture.sourceKind);
    a.transportStartSample = capture.transportStartSample;
    a.transportEndSample = capture.transportEndSample;
    return a;
}

AudioAnalysis analysisFromCapture(const RealtimeSnapshot& capture)
{
    AudioAnalysis a;
    fillSharedValues(a, capture);
    a.captureId = capture.source_capture_id;
    a.captureGeneration = capture.capture_generation;
    a.sourceKind = static_cast<std::uint8_t>(capture.source_kind);
    a.transportStartSample = capture.transport_start_sample;
    a.transportEndSample = capture.transport_end_sample;
    return a;
}
