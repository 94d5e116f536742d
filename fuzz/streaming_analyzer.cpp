// Arbitrary sample values (NaN, infinities, denormals, huge numbers), channel counts and block
// sizes through the streaming analyzer: no crash, and no NaN in the live record.
#include "engine/measurement/StreamingAnalyzer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using nemro::measurement_v2::AnalyzerConfig;
using nemro::measurement_v2::CaptureMetadata;
using nemro::measurement_v2::StreamingAnalyzer;

// Three header bytes choose the rate, the channel count and the block size, and the remaining
// bytes are raw floats. With exactly four bytes, one float byte is left, which is no whole frame,
// so the analyzer is prepared but never fed.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static const double rates[] = { 44100.0, 48000.0, 96000.0, 8000.0 };
    // The low two bits index four rates; for example, a first byte of 0x07 gives index 3, which is
    // 8000 Hz.
    const double rate = rates[data[0] & 3u];
    const int channels = 1 + (data[1] & 1);
    // Blocks run from 1 to 1 + 255 * 8 = 2041 frames; a third byte of 2 gives 17.
    const int block = 1 + static_cast<int> (data[2]) * 8;
    data += 3;
    size -= 3;

    AnalyzerConfig config;
    config.fftSize = 1024;
    config.hopSize = 512;
    auto analyzer = std::make_unique<StreamingAnalyzer>();
    analyzer->prepare (rate, channels, config);
    analyzer->reset (CaptureMetadata {});

    // A trailing partial frame is dropped; for example, 13 stereo bytes make 13 / 8 = 1 frame.
    const std::size_t frames = size / (sizeof (float) * static_cast<std::size_t> (channels));
    std::vector<float> left (frames), right (frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        // The samples are interleaved: frame i starts at i * 4 * channels bytes, and its right
        // sample follows 4 bytes later. In mono the right buffer stays zero.
        std::memcpy (&left[i], data + i * sizeof (float) * static_cast<std::size_t> (channels), sizeof (float));
        if (channels == 2)
            std::memcpy (&right[i], data + (i * 2 + 1) * sizeof (float), sizeof (float));
    }
    // repeat the material so spectral frames and 100 ms blocks are reached
    for (int pass = 0; pass < 8; ++pass)
    {
        for (std::size_t start = 0; start < frames; start += static_cast<std::size_t> (block))
        {
            // The last block of a pass may be short; 20 frames with a block of 9 go in as 9, 9 and
            // 2.
            const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), frames - start));
            const float* ptrs[2] = { left.data() + start, right.data() + start };
            analyzer->process (ptrs, channels, n);
        }
    }
    analyzer->refreshLiveSnapshot();
    const auto& live = analyzer->liveSnapshot;
    const float checked[] = { live.integrated_lufs, live.momentary_lufs, live.short_term_lufs, live.true_peak_db,
                              live.sample_peak_db, live.lra, live.stereo_correlation, live.spectral_flatness };
    // Only NaN fails the run; infinities, such as minus infinity for silent loudness, are
    // accepted.
    for (float v : checked)
        if (std::isnan (v))
            std::abort();
    return 0;
}
