#pragma once

// Plain records that go in and out of the streaming analyzer: settings,
// capture identity, validity flags, the string-free live record, the two
// frequency grids (seven named bands, 34 ERB bands) and the per-frame ERB
// output hook. No virtual functions; nothing owns anything but std::string.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nemro {
namespace measurement_v2 {

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

// Settings handed to StreamingAnalyzer::prepare (copied). The defaults are the
// values the live master and every Reader use.
struct AnalyzerConfig
{
    int fftSize = 8192;            // FFT length request (rounded up to a power of two >= 1024)
    int hopSize = 4096;            // hop between spectral frames, clamped to 1..N
    float gateDb = -60.0f;         // level gate of 100 ms blocks and of spectral frames
    float maxAnalysisHz = 20000.0f; // spectral top = min(fs / 2, maxAnalysisHz)
    float pitchMinHz = 45.0f;      // lowest pitch searched
    float pitchMaxHz = 2000.0f;    // highest pitch searched
    int maxSeconds = 1200;         // sizes every history series
};

// ---------------------------------------------------------------------------
// Capture identity
// ---------------------------------------------------------------------------

// Kind of measured source. The value 2 is never produced here; readers keep it
// as a plain number.
enum class SourceKind : std::uint8_t
{
    Unspecified = 0,   // legacy whole-buffer analysis
    ReaderChannel = 1,
    Master = 3,
    Reference = 4
};

inline const char* sourceKindName(SourceKind kind) noexcept
{
    switch (kind)
    {
        case SourceKind::Unspecified: return "Unspecified";
        case SourceKind::ReaderChannel: return "ReaderChannel";
        case SourceKind::Master: return "Master";
        case SourceKind::Reference: return "Reference";
    }
    return nullptr; // any other value: the caller prints the number
}

// Identity of one capture, given to StreamingAnalyzer::reset.
struct CaptureMetadata
{
    std::uint64_t captureId = 0;
    std::uint32_t captureGeneration = 0;
    SourceKind sourceKind = SourceKind::Unspecified;
    std::string sourceId;                  // "master", "reader-slot-N", "ref:N" or empty
    std::int64_t transportStartSample = -1; // -1 when the host gave none
    std::int64_t transportEndSample = -1;   // -1 when not set
};

// ---------------------------------------------------------------------------
// Validity flags
// ---------------------------------------------------------------------------

// Bits of the 64-bit validity mask. The names are printed as they stand.
enum MetricValidityBit : std::uint64_t
{
    ValidLevel = 0x1ull,
    ValidTruePeak = 0x2ull,
    ValidLoudness = 0x4ull,
    ValidLra = 0x8ull,
    ValidBands = 0x10ull,
    ValidDynamics = 0x20ull,
    ValidTransient = 0x40ull,
    ValidStereo = 0x80ull,
    ValidSpectralSlope = 0x100ull,
    ValidSpectralFlatness = 0x200ull,
    ValidSibilance = 0x400ull,
    ValidPitch = 0x800ull,
    ValidThd = 0x1000ull,
    ValidAttack = 0x2000ull,
    ValidDecay = 0x4000ull,
    ValidWetness = 0x8000ull,
    ValidNoiseFloor = 0x10000ull,
    ValidResonance = 0x20000ull,
    ValidPerBandCorrelation = 0x40000ull,
    ValidResonance2 = 0x80000ull
};

constexpr int kValidityCount = 20;

// Bit number (0..19) of a validity bit; -1 for a value that is not one bit.
constexpr int validityBitIndex(MetricValidityBit bit) noexcept
{
    for (int i = 0; i < kValidityCount; ++i)
        if ((static_cast<std::uint64_t>(bit)) == (1ull << i))
            return i;
    return -1;
}

// Records carry the flags as 20 bytes in bit order, except that the last two
// are swapped: byte 18 holds ValidResonance2 (bit 19) and byte 19 holds
// ValidPerBandCorrelation (bit 18). This maps a bit number to its byte and,
// being its own inverse, a byte to its bit.
constexpr int validityByteIndex(int bitIndex) noexcept
{
    return bitIndex == 18 ? 19 : (bitIndex == 19 ? 18 : bitIndex);
}

inline const char* validityBitName(int bitIndex) noexcept
{
    static const char* const names[kValidityCount] = {
        "ValidLevel",         "ValidTruePeak",         "ValidLoudness",   "ValidLra",
        "ValidBands",         "ValidDynamics",         "ValidTransient",  "ValidStereo",
        "ValidSpectralSlope", "ValidSpectralFlatness", "ValidSibilance",  "ValidPitch",
        "ValidThd",           "ValidAttack",           "ValidDecay",      "ValidWetness",
        "ValidNoiseFloor",    "ValidResonance",        "ValidPerBandCorrelation",
        "ValidResonance2"};
    return (bitIndex >= 0 && bitIndex < kValidityCount) ? names[bitIndex] : "";
}

// Builds the 64-bit mask from the 20 validity bytes (any non-zero byte counts
// as set).
constexpr std::uint64_t validityMaskFromBytes(const std::uint8_t* bytes) noexcept
{
    std::uint64_t mask = 0;
    if (bytes == nullptr)
        return mask;
    for (int bit = 0; bit < kValidityCount; ++bit)
        if (bytes[validityByteIndex(bit)] != 0)
            mask |= (1ull << bit);
    return mask;
}

// Writes the 20 validity bytes from a 64-bit mask (bits above 19 are ignored).
inline void validityBytesFromMask(std::uint64_t mask, std::uint8_t* bytes) noexcept
{
    if (bytes == nullptr)
        return;
    for (int bit = 0; bit < kValidityCount; ++bit)
        bytes[validityByteIndex(bit)] = static_cast<std::uint8_t>((mask >> bit) & 1ull);
}

// Sets or clears one flag in a 20-byte validity array.
inline void setValidity(std::uint8_t* bytes, MetricValidityBit bit, bool on) noexcept
{
    const int index = validityBitIndex(bit);
    if (bytes != nullptr && index >= 0)
        bytes[validityByteIndex(index)] = on ? 1 : 0;
}

inline bool hasValidity(const std::uint8_t* bytes, MetricValidityBit bit) noexcept
{
    const int index = validityBitIndex(bit);
    return bytes != nullptr && index >= 0 && bytes[validityByteIndex(index)] != 0;
}

// Reasons for low confidence (bits of confidenceReasonMask).
struct ConfidenceReason
{
    enum : std::uint32_t
    {
        truncated = 1u,
        lraPartial = 2u,
        under2s = 4u,
        mostlySilent = 8u,
        fewFrames = 16u
    };
};

// ---------------------------------------------------------------------------
// Frequency grids
// ---------------------------------------------------------------------------

// One frequency range: lower edge inclusive, upper edge exclusive (every upper
// edge is capped at the spectral top + 1e-9 Hz by its user).
struct BandEdges
{
    const char* name;
    double loHz;
    double hiHz;
};

constexpr int kNumBands = 7;
constexpr BandEdges kBands[kNumBands] = {
    {"sub", 20.0, 80.0},         {"mud", 80.0, 300.0},       {"box", 300.0, 600.0},
    {"mid", 600.0, 2000.0},      {"presence", 2000.0, 5000.0}, {"harsh", 5000.0, 8000.0},
    {"air", 8000.0, 20000.0}};

constexpr int kNumCorrelationRanges = 4;
constexpr BandEdges kCorrelationRanges[kNumCorrelationRanges] = {
    {"correlation_sub", 20.0, 120.0},
    {"correlation_low_mid", 120.0, 300.0},
    {"correlation_mid", 300.0, 4000.0},
    {"correlation_high", 4000.0, 20000.0}};

// 34 bands of equal width on the ERB-rate scale E(f) = 21.4 log10(1 + 0.00437 f),
// from 50 Hz to 16000 Hz.
constexpr int kNumErbBands = 34;
constexpr double kErbRateStart = 1.8366664173439018;
constexpr double kErbRateStep = 1.110876009968651;

inline double erbRateFromHz(double hz) noexcept
{
    return 21.4 * std::log10(1.0 + 0.00437 * hz);
}

inline double hzFromErbRate(double erbRate) noexcept
{
    return (std::pow(10.0, erbRate / 21.4) - 1.0) / 0.00437;
}

// Lower edge of ERB band b (0..33) in Hz. Band b's upper edge equals band
// (b + 1)'s lower edge, computed the same way.
inline double erbBandLowHz(int band) noexcept
{
    return hzFromErbRate(kErbRateStart + static_cast<double>(band) * kErbRateStep);
}

inline double erbBandHighHz(int band) noexcept
{
    return hzFromErbRate(kErbRateStart + static_cast<double>(band + 1) * kErbRateStep);
}

// Per-frame ERB output hook: called once per analysed spectral frame on the
// thread that runs process(), with the context pointer, 34 band levels in dB
// (valid only during the call), the count 34, the frame index (1 for the first
// frame after reset) and the number of samples fed since reset.
using ErbSink = void (*)(void* context, const float* levels, int count, int frameIndex,
                         std::int64_t samplePosition);

// ---------------------------------------------------------------------------
// String-free live record
// ---------------------------------------------------------------------------

// Live record of one source, copied byte-wise across threads and processes.
// Defaults are the values right after a reset (identity fields: an empty
// metadata, rate and channel count 0).
struct RealtimeSnapshot
{
    std::uint8_t validity[kValidityCount] = {};

    std::uint64_t source_capture_id = 0;
    std::uint32_t capture_generation = 0;
    SourceKind source_kind = SourceKind::Unspecified;
    std::int64_t transport_start_sample = -1;
    std::int64_t transport_end_sample = -1;

    double sample_rate = 0.0;
    std::int32_t num_channels = 0;
    std::int64_t sample_count = 0;
    float duration_sec = 0.0f;

    float sample_peak_db = -120.0f;
    float true_peak_db = -120.0f;
    float active_rms_db = -120.0f;
    float whole_rms_db = -120.0f;
    float momentary_lufs = -120.0f;
    float short_term_lufs = -120.0f;
    float integrated_lufs = -120.0f;
    float lra = 0.0f;
    float short_term_level_range = 0.0f;
    float loudest_short_term_lufs = -120.0f;
    float quietest_short_term_lufs = -120.0f;
    float crest_factor_db = 0.0f;
    float dynamic_range_variance = 0.0f;
    float transient_index_db = 0.0f;
    float attack_time_ms = 0.0f;
    float decay_time_ms = 0.0f;
    float last_attack_ms = 0.0f;
    float last_decay_ms = 0.0f;
    float transient_hold_db = 0.0f;
    std::int32_t attack_usable_count = 0;
    std::int32_t attack_floor_limited_count = 0;

    float band_fraction[kNumBands] = {};
    float band_db[kNumBands] = {-120.0f, -120.0f, -120.0f, -120.0f, -120.0f, -120.0f, -120.0f};
    float spectral_slope_db_per_oct = 0.0f;
    float spectral_flatness = 0.0f;
    float sibilance_ratio = 0.0f;
    float noise_floor_db = -120.0f;
    float silence_ratio = 1.0f;
    float stereo_correlation = 1.0f;
    float stereo_width = 0.0f;
    float lr_imbalance_db = 0.0f;
    float mono_fold_loss_db = 0.0f;
    float dc_offset = 0.0f;
    float band_correlation[kNumCorrelationRanges] = {1.0f, 1.0f, 1.0f, 1.0f};
    float pitch_hz = 0.0f;
    float pitch_confidence = 0.0f;
    float pitch_stability_cents = 0.0f;
    float pitch_coverage = 0.0f;
    float thd_percent = 0.0f;
    float odd_even_ratio = 1.0f;
    float resonance1_hz = 0.0f;
    float resonance1_db = 0.0f;
    float resonance1_q = 0.0f;
    float resonance2_hz = 0.0f;
    float resonance2_db = 0.0f;
    float resonance2_q = 0.0f;
    float wetness_tail_db = 0.0f;
    std::uint32_t spectral_frames = 0;
    bool clipping = false;
    bool true_peak_clip = false;
    bool low_confidence = false;
    std::uint32_t confidenceReasonMask = 0;
    float signal_fingerprint[16] = {};
};

inline std::uint64_t validityMask(const RealtimeSnapshot& snapshot) noexcept
{
    return validityMaskFromBytes(snapshot.validity);
}

} // namespace measurement_v2
} // namespace nemro
