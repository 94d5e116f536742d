#pragma once

// Decoding a reference or stem file whole into memory, apart from the
// processor: the checks on the path, the memory budget, the read itself and
// the reasons given when a file is refused. Safe to call from any thread; a
// caller that owns a slot puts the decoded audio into it afterwards.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace nemro::slots
{

// A slot holds at most 2 hours at 48 kHz per channel; longer files are cut.
inline constexpr std::int64_t kMaxSamplesPerChannel = 345600000;

enum class DecodeStatus
{
    Ok,
    NoFile,        // empty path, nothing there, a folder or not a regular file
    NotAudio,      // no registered format reads it
    NoSamples,     // a readable file with no audio in it
    TooLarge,      // the decoded audio would not fit the memory budget
    OutOfMemory,   // the memory for the decoded audio could not be obtained
    Truncated,     // the file ends before the audio its header announces
    ReadFailed,    // the decoder reported an error
    Cancelled      // the caller asked to stop
};

struct DecodedFile
{
    DecodeStatus status = DecodeStatus::NoFile;
    juce::String reason;              // empty when status is Ok
    juce::AudioBuffer<float> buffer;  // every channel of the file
    double sampleRate = 44100.0;
    juce::String path;                // full path name of the file

    bool ok() const noexcept { return status == DecodeStatus::Ok; }
};

struct DecodeLimits
{
    std::uint64_t maxBytes = 0;                              // decoded audio, 4 bytes a sample
    std::int64_t maxSamplesPerChannel = kMaxSamplesPerChannel;
    int chunkSamples = 1 << 18;                              // samples per channel per read
    const std::atomic<bool>* cancel = nullptr;               // checked between reads
};

// Memory the slots may hold: per file a quarter of the machine's memory
// (at least 256 MB), all slots together half of it.
struct MemoryBudget
{
    std::atomic<std::uint64_t> perFileBytes;
    std::atomic<std::uint64_t> totalBytes;

    MemoryBudget();
};

// Bytes a decoded buffer of this shape takes.
std::uint64_t bufferBytes(const juce::AudioBuffer<float>& buffer) noexcept;

// Empty when `file` names an existing regular file; otherwise the reason.
// Device files, pipes and folders are refused without being opened.
juce::String checkRegularFile(const juce::File& file);

// Empty when `path` is a full path name; otherwise the reason.
juce::String checkAbsolutePath(const juce::String& path);

// Decodes every channel of `file` (at most limits.maxSamplesPerChannel
// samples each). Never throws; on any failure the buffer is empty and
// `reason` says why in a sentence that names the file.
DecodedFile decodeAudioFile(juce::AudioFormatManager& formats, const juce::File& file, const DecodeLimits& limits);

} // namespace nemro::slots
