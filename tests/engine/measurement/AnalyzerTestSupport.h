#pragma once

// Signals and feeding helpers shared by the streaming analyzer tests.

#include "engine/measurement/StreamingAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace nemro {
namespace measurement_v2 {
namespace testing_support {

constexpr double kTestPi = 3.14159265358979323846;

inline std::vector<float> sine(double fs, double hz, double peak, double seconds, double phase = 0.0)
{
    const auto n = static_cast<std::size_t>(std::llround(seconds * fs));
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(peak * std::sin(2.0 * kTestPi * hz * static_cast<double>(i) / fs + phase));
    return out;
}

inline double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Small deterministic generator (xorshift) for white noise in -1..1.
class Noise
{
public:
    explicit Noise(std::uint64_t seed) : state(seed | 1u) {}
    float next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }

private:
    std::uint64_t state;
};

inline std::vector<float> noise(std::size_t n, double gain, std::uint64_t seed)
{
    Noise g(seed);
    std::vector<float> out(n);
    for (float& v : out)
        v = static_cast<float>(gain * static_cast<double>(g.next()));
    return out;
}

// Feeds planar audio in blocks of `block` frames. `right` may be null; with
// numChannels 2 and a null right channel the second pointer passed is null.
inline void feed(StreamingAnalyzer& analyzer, const std::vector<float>& left, const std::vector<float>* right,
                 int numChannels, std::size_t block)
{
    const std::size_t total = left.size();
    for (std::size_t pos = 0; pos < total; pos += block)
    {
        const std::size_t count = std::min(block, total - pos);
        const float* ptrs[2] = {left.data() + pos, right != nullptr ? right->data() + pos : nullptr};
        analyzer.process(ptrs, numChannels, static_cast<int>(count));
    }
}

inline void feedStereo(StreamingAnalyzer& analyzer, const std::vector<float>& left, const std::vector<float>& right,
                       std::size_t block = 512)
{
    feed(analyzer, left, &right, 2, block);
}

inline double linearToDb(double x)
{
    return x > 0.0 ? 20.0 * std::log10(x) : -120.0;
}

} // namespace testing_support
} // namespace measurement_v2
} // namespace nemro
