/*
 * Runs the installer download on one of the pane's service calls. The body streams into a hidden
 * ".part" file in the target folder, buffered in memory and appended in 1 MiB steps, while shared
 * atomics count the bytes for the pane to poll. Once the body has arrived whole and been flushed,
 * the file's size, first bytes and SHA-256 go to installerAccepted. An accepted file gets its
 * visible name through giveName, and every other outcome deletes the hidden file. The fields saved
 * and file are written before finished is stored with release order, so a reader that loads
 * finished with acquire sees them.
 */
#include "chat/InstallerDownload.h"

#include "chat/text/UpdateOffer.h"
#include "engine/platform/SafeFile.h"

#include <juce_cryptography/juce_cryptography.h>

#include <unistd.h>

#include <cerrno>

namespace
{
// Connect timeout passed to call.stream: 20 s.
constexpr int kConnectTimeoutMs = 20000;
// 1u << 20 = 1,048,576 bytes are buffered in memory before each append to disk.
constexpr std::size_t kFlushBytes = 1u << 20;

std::filesystem::path pathOf(const juce::File& file)
{
    return std::filesystem::path(file.getFullPathName().toStdString());
}

// Up to four leading bytes. It returns fewer for a short file and none when the file cannot be
// opened, with a negative read count clamped to 0.
std::string firstBytes(const juce::File& file)
{
    juce::FileInputStream in(file);
    char head[4] = {};
    const int got = in.openedOk() ? in.read(head, 4) : 0;
    return std::string(head, static_cast<std::size_t>(juce::jmax(got, 0)));
}

// Gives the judged file its name without ever replacing a file: a new name when one exists.
juce::File giveName(const juce::File& hidden, const juce::File& folder, const std::string& name)
{
    const juce::File wanted = folder.getChildFile(juce::String(name));
    // Up to 50 tries. Each takes the wanted name when it is free, else a numbered name that JUCE
    // reports as nonexistent; an EEXIST means the name was taken in between, so it tries again.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const juce::File target = wanted.existsAsFile() || wanted.exists()
                                      ? folder.getNonexistentChildFile(wanted.getFileNameWithoutExtension(),
                                                                       wanted.getFileExtension(), true)
                                      : wanted;
        // link fails rather than replace an existing target. On success the hidden name is
        // removed, leaving the file under its new name alone.
        if (::link(hidden.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        {
            hidden.deleteFile();
            return target;
        }
        // Any other link error falls back to a rename, and an empty File tells the caller the
        // naming failed.
        if (errno != EEXIST)
        {
            // A folder without hard links: a rename, once the name is still free.
            if (!target.exists() && hidden.moveFileTo(target))
                return target;
            return {};
        }
    }
    return {};
}
} // namespace

// Example: 300 of 1200 bytes gives 0.25. More bytes than announced are clamped to 1, and an
// unknown or zero length gives -1.
float InstallerDownload::progress() const
{
    const auto length = total.load();
    if (length <= 0)
        return -1.0f;
    return juce::jlimit(0.0f, 1.0f, static_cast<float>(static_cast<double>(received.load()) / static_cast<double>(length)));
}

juce::File InstallerDownload::downloadFolder()
{
    const juce::File downloads =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Downloads");
    return downloads.isDirectory() ? downloads : juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}

std::shared_ptr<InstallerDownload> startInstallerDownload(ServiceCalls& calls, const juce::String& address,
                                                          const std::string& sha256, const juce::File& folder,
                                                          const std::string& name)
{
    // The lambda holds its own copy of the shared state, so the state outlives either side's
    // pointer.
    auto state = std::make_shared<InstallerDownload>();
    state->call = calls.launch([state, address, sha256, folder, name](ServiceCalls::Call& call) {
        // A leading dot and 12 characters of a UUID give each download its own hidden name.
        const juce::File hidden =
            folder.getChildFile("." + juce::String(name) + "." + juce::Uuid().toString().substring(0, 12) + ".part");
        std::string pending;
        bool written = true;
        // After one failed append, written stays false: later flushes drop their data and report
        // false.
        const auto flush = [&] {
            if (!pending.empty() && written)
                written = nemro::platform::appendFileSafely(pathOf(hidden), pending) == nemro::platform::FileWrite::Written;
            pending.clear();
            return written;
        };
        std::int64_t total = -1;
        // The callback returns false once more than kMaxBytes have arrived or a flush fails.
        const bool whole = call.stream(address, kConnectTimeoutMs, total, [&](const char* data, std::size_t size) {
            state->total.store(total);
            const auto received = state->received.load() + static_cast<std::int64_t>(size);
            state->received.store(received);
            if (received > InstallerDownload::kMaxBytes)
                return false;
            pending.append(data, size);
            // Short-circuit: a flush happens only when the buffer reaches 1 MiB.
            return pending.size() < kFlushBytes || flush();
        });
        // The last flush writes the tail. existsAsFile also rejects a body that never wrote a
        // byte.
        const bool complete = whole && flush() && hidden.existsAsFile();

        bool saved = false;
        juce::File named;
        // A cancelled call is never judged.
        if (complete && !call.cancelled())
        {
            const std::string digest = juce::SHA256(hidden).toHexString().toStdString();
            if (nemro::chat::installerAccepted(static_cast<std::uint64_t>(hidden.getSize()), firstBytes(hidden), digest,
                                               sha256))
            {
                named = giveName(hidden, folder, name);
                // An empty File from giveName leaves saved false.
                saved = named != juce::File();
            }
        }
        // After a successful naming the hidden file is already gone. Otherwise it is deleted here.
        if (!saved)
            hidden.deleteFile();
        state->saved = saved;
        state->file = named;
        // Stored last, with release order, after saved and file.
        state->finished.store(true, std::memory_order_release);
    });
    return state;
}
