/*
 * Decodes an audio file whole into a float buffer. First it checks the path and the kind of file,
 * then tries each registered format that claims the extension. The reader is given a stream that
 * flags reads that come back short. The sample count is capped, the header is checked against the
 * file size, the buffer is allocated against a byte limit and the audio is read in cancellable
 * chunks. Every failure returns a status and a sentence naming the file. MemoryBudget sizes the
 * limits from physical memory, and bufferBytes measures a decoded buffer.
 */
#include "processor/SlotLoading.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace nemro::slots
{
namespace
{

constexpr std::uint64_t kMegabyte = 1024ull * 1024ull;

juce::String quoted(const juce::File& file)
{
    return "\"" + file.getFileName() + "\"";
}

juce::String megabytes(std::uint64_t bytes)
{
    // Rounds up to whole megabytes: 1 byte gives "1 MB", and 1048577 bytes give "2 MB".
    return juce::String(static_cast<juce::int64>((bytes + kMegabyte - 1) / kMegabyte)) + " MB";
}

// A file stream that remembers whether a read came back short: for the
// uncompressed formats that means the file ends before its audio does.
class ShortReadWatch final : public juce::InputStream
{
public:
    explicit ShortReadWatch(std::unique_ptr<juce::FileInputStream> s) : source(std::move(s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 pos) override { return source->setPosition(pos); }

    // A short read only sets the flag. The caller decides what it means, and only the uncompressed
    // formats treat it as truncation.
    int read(void* dest, int bytes) override
    {
        const int got = source->read(dest, bytes);
        if (got < bytes)
            shortRead = true;
        return got;
    }

    bool shortRead = false;

private:
    std::unique_ptr<juce::FileInputStream> source;
};

struct OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The reader took ownership of the stream, so this pointer is valid only while the reader
    // lives.
    ShortReadWatch* stream = nullptr;   // owned by the reader
    bool uncompressed = false;
};

// The formats that claim the file's extension are tried in registration
// order, as the format manager does, each with a stream of its own.
OpenedReader openReader(juce::AudioFormatManager& formats, const juce::File& file)
{
    OpenedReader opened;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat(i);
        if (format == nullptr || !format->canHandleFile(file))
            continue;
        auto fileStream = std::make_unique<juce::FileInputStream>(file);
        if (fileStream->failedToOpen())
            continue;
        // createReaderFor is given true, so a failed attempt deletes the stream. Each format
        // therefore needs a fresh file stream.
        auto* watch = new ShortReadWatch(std::move(fileStream));
        if (auto* reader = format->createReaderFor(watch, true))
        {
            opened.reader.reset(reader);
            opened.stream = watch;
            const auto name = format->getFormatName();
            // Only these two format names enable the header-size and short-read checks.
            opened.uncompressed = name == "WAV file" || name == "AIFF file";
            // Reads made while the header was parsed do not count. From here on, the flag only
            // reports short reads of audio data.
            watch->shortRead = false;
            return opened;
        }
    }
    return opened;
}

// Empties the buffer and moves the result out. Callers return the moved value at once and never
// touch `result` again.
DecodedFile refuse(DecodedFile& result, DecodeStatus status, const juce::String& reason)
{
    result.status = status;
    result.reason = reason;
    result.buffer.setSize(0, 0);
    return std::move(result);
}

} // namespace

MemoryBudget::MemoryBudget()
{
    // A negative memory size counts as zero. On a 16384 MB machine this gives 4 GB per file and 8
    // GB in total; with zero, the floors of 256 MB and 512 MB apply.
    const auto physical = static_cast<std::uint64_t>(std::max(0, juce::SystemStats::getMemorySizeInMegabytes())) * kMegabyte;
    perFileBytes.store(std::max<std::uint64_t>(physical / 4, 256 * kMegabyte));
    totalBytes.store(std::max<std::uint64_t>(physical / 2, 512 * kMegabyte));
}

std::uint64_t bufferBytes(const juce::AudioBuffer<float>& buffer) noexcept
{
    // Negative dimensions count as zero. For example, 2 channels of 48000 samples take 2 × 48000 ×
    // 4 = 384000 bytes.
    return static_cast<std::uint64_t>(std::max(0, buffer.getNumChannels()))
           * static_cast<std::uint64_t>(std::max(0, buffer.getNumSamples())) * sizeof(float);
}

juce::String checkAbsolutePath(const juce::String& path)
{
    if (path.isEmpty())
        return "No file was given.";
    // A path beginning with '~' is refused even if it would be treated as absolute, so names
    // relative to the home folder never pass.
    if (!juce::File::isAbsolutePath(path) || path.startsWithChar('~'))
        return "\"" + path + "\" is not a full path name.";
    return {};
}

juce::String checkRegularFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return "No file was given.";
    // stat follows symbolic links, so a link to a regular file passes and a link to a folder is
    // refused as a folder.
    struct stat info {};
    if (::stat(path.toRawUTF8(), &info) != 0)
        return "The file " + quoted(file) + " does not exist.";
    if (S_ISDIR(info.st_mode))
        return quoted(file) + " is a folder, not an audio file.";
    if (!S_ISREG(info.st_mode))
        return quoted(file) + " is not a regular file.";
    return {};
}

DecodedFile decodeAudioFile(juce::AudioFormatManager& formats, const juce::File& file, const DecodeLimits& limits)
{
    DecodedFile result;
    result.path = file.getFullPathName();
    try
    {
        if (const auto problem = checkRegularFile(file); problem.isNotEmpty())
            return refuse(result, DecodeStatus::NoFile, problem);

        auto opened = openReader(formats, file);
        if (opened.reader == nullptr)
            return refuse(result, DecodeStatus::NotAudio,
                          quoted(file) + " could not be read as audio: its format is unknown or the file is damaged.");
        auto& reader = *opened.reader;

        // The negated comparison also refuses a NaN sample rate.
        if (reader.lengthInSamples < 1 || reader.numChannels < 1 || !(reader.sampleRate > 0.0))
            return refuse(result, DecodeStatus::NoSamples, quoted(file) + " contains no audio.");

        // The caller's limit is clamped between 1 and the two-hour constant. A limit of 0
        // therefore reads one sample per channel.
        const std::int64_t cap = std::max<std::int64_t>(1, std::min(limits.maxSamplesPerChannel, kMaxSamplesPerChannel));
        const std::int64_t length = std::min<std::int64_t>(reader.lengthInSamples, cap);
        const auto channels = static_cast<std::uint64_t>(reader.numChannels);
        // For example, a stereo minute at 48 kHz needs 2 × 2880000 × 4 = 23040000 bytes, reported
        // as "22 MB".
        const auto needed = channels * static_cast<std::uint64_t>(length) * sizeof(float);

        // An uncompressed file must hold the audio its header announces; a
        // damaged header must not make us reserve memory for audio that is not there.
        if (opened.uncompressed && reader.bitsPerSample > 0)
        {
            // Bits are rounded up to whole bytes. 24-bit stereo gives 2 × 3 = 6 bytes per frame.
            // The product is compared with the whole file size, header included.
            const auto frameBytes = channels * ((reader.bitsPerSample + 7u) / 8u);
            const auto announced = frameBytes * static_cast<std::uint64_t>(length);
            const auto size = static_cast<std::uint64_t>(std::max<juce::int64>(0, file.getSize()));
            if (announced > size)
                return refuse(result, DecodeStatus::Truncated,
                              quoted(file) + " is truncated: it ends before the audio its header announces.");
        }

        // length and channels are at least 1 here, so a maxBytes of 0, the DecodeLimits default,
        // refuses every file.
        if (needed > limits.maxBytes)
            return refuse(result, DecodeStatus::TooLarge,
                          quoted(file) + " is too large to load: its audio needs " + megabytes(needed)
                              + " of memory and " + megabytes(limits.maxBytes) + " are available for it.");

        try
        {
            // The buffer is not cleared, because every sample is written by the chunked reads
            // below. length is at most kMaxSamplesPerChannel, so it fits in an int.
            result.buffer.setSize(static_cast<int>(channels), static_cast<int>(length), false, false, false);
        }
        catch (const std::bad_alloc&)
        {
            return refuse(result, DecodeStatus::OutOfMemory,
                          "There is not enough memory to load " + quoted(file) + " (" + megabytes(needed) + ").");
        }

        std::vector<float*> pointers(channels, nullptr);
        // A chunk size of 0 or less becomes 1.
        const int chunk = std::max(1, limits.chunkSamples);
        for (std::int64_t done = 0; done < length;)
        {
            // Cancellation is checked before each chunk, so it takes effect within one chunk's
            // read.
            if (limits.cancel != nullptr && limits.cancel->load(std::memory_order_relaxed))
                return refuse(result, DecodeStatus::Cancelled, "Loading " + quoted(file) + " was cancelled.");
            const int n = static_cast<int>(std::min<std::int64_t>(chunk, length - done));
            for (std::size_t c = 0; c < channels; ++c)
                pointers[c] = result.buffer.getWritePointer(static_cast<int>(c), static_cast<int>(done));
            if (!reader.read(pointers.data(), static_cast<int>(channels), done, n))
                return refuse(result, DecodeStatus::ReadFailed, "Reading the audio of " + quoted(file) + " failed.");
            // The reader can fill missing data and still report success. For WAV and AIFF, the
            // short-read flag is what reveals a file that ends early.
            if (opened.uncompressed && opened.stream->shortRead)
                return refuse(result, DecodeStatus::Truncated,
                              quoted(file) + " is truncated: it ends before the audio its header announces.");
            done += n;
        }

        result.sampleRate = reader.sampleRate;
        result.status = DecodeStatus::Ok;
        result.reason = {};
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return refuse(result, DecodeStatus::OutOfMemory, "There is not enough memory to load " + quoted(file) + ".");
    }
    catch (...)
    {
        return refuse(result, DecodeStatus::ReadFailed, "Reading the audio of " + quoted(file) + " failed.");
    }
}

} // namespace nemro::slots
