#include "chat/OpenAIThread.h"

#include "chat/JuceText.h"
#include "chat/text/RequestBody.h"
#include "chat/text/RequestHeaders.h"
#include "chat/text/ServiceReply.h"
#include "engine/platform/SafeFile.h"
#include "processor/Preferences.h"
#include "reader/plugin/UserFolder.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace
{
constexpr int kRetryPauseMs = 2000;
constexpr int kStopWaitMs = 3000;
constexpr int kDestructorWaitMs = 4000;
constexpr size_t kMaxReplyBytes = 16u << 20;

using nemro::chat::fromUtf8;

std::string utf8(const juce::String& text)
{
    return text.toStdString();
}

// Waits for a stopping thread. The running request cancels its stream as soon as it is
// asked to stop, so the first wait ends in well under a second; should it ever not, the wait
// goes on rather than killing the thread, which would leave the HTTP library's locks held.
void waitForStop(juce::Thread& thread, int ms)
{
    thread.signalThreadShouldExit();
    thread.notify();
    if (!thread.waitForThreadToExit(ms))
    {
        juce::Logger::writeToLog("NEMRO: the AI request thread is slow to stop; waiting for it");
        thread.waitForThreadToExit(-1);
    }
}
} // namespace

// Cancels the stream of the current attempt when its time is up, or at once when the thread
// is asked to stop. The request thread registers a stream before each blocking call and
// removes it before the stream goes away; cancelling happens under the same lock, so a
// stream is never cancelled after it was removed.
class OpenAIThread::Watchdog
{
public:
    Watchdog() : worker([this] { loop(); }) {}

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        worker.join();
    }

    void watch(juce::WebInputStream* stream, int ms)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            watched = stream;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            fired = false;
        }
        wake.notify_all();
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        watched = nullptr;
    }

    void cancelNow()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (watched != nullptr)
        {
            watched->cancel();
            fired = true;
        }
    }

    bool hasFired()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return fired;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit)
        {
            if (watched == nullptr)
            {
                wake.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline)
            {
                watched->cancel();
                watched = nullptr;
                fired = true;
                continue;
            }
            wake.wait_until(lock, deadline);
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    juce::WebInputStream* watched = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool fired = false;
    bool quit = false;
    std::thread worker;
};

struct OpenAIThread::Attempt
{
    std::unique_ptr<juce::WebInputStream> stream;   // null: no reply (no connection)
    int status = 0;
};

OpenAIThread::OpenAIThread()
    : juce::Thread("NEMRO-OpenAI"), watchdog(std::make_unique<Watchdog>())
{
    self = this;   // after masterReference, which is declared after it, has been built
    addListener(this);
}

OpenAIThread::~OpenAIThread()
{
    if (isThreadRunning())
        waitForStop(*this, kDestructorWaitMs);
    removeListener(this);
    masterReference.clear();
}

void OpenAIThread::stopRunningRequest()
{
    if (isThreadRunning())
        waitForStop(*this, kStopWaitMs);
}

void OpenAIThread::startRequest(const juce::String& key, const juce::String& body, ReplyCallback callback)
{
    stopRunningRequest();
    apiKey = key;
    payload = body;
    requestMeta = meta;
    onDone = std::move(callback);
    startThread(juce::Thread::Priority::low);
}

juce::String OpenAIThread::headerSafe(const juce::String& value)
{
    return fromUtf8(nemro::chat::headerSafe(utf8(value)));
}

juce::File OpenAIThread::invalidPayloadFile()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("nemro_invalid_payload.json");
}

juce::File OpenAIThread::rejectedPayloadFile()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("nemro_400_payload.json");
}

juce::File OpenAIThread::debugDumpFile()
{
    return nemro::reader::userNemroFolder().getChildFile("last_request.txt");
}

void OpenAIThread::exitSignalSent()
{
    watchdog->cancelNow();
}

void OpenAIThread::complete(bool ok, const juce::String& text, const juce::String& record)
{
    juce::MessageManager::callAsync([target = self, callback = onDone, ok, text, record] {
        auto* thread = target.get();
        if (thread == nullptr || !callback)
            return;
        if (ok)
            thread->recordId = record;
        callback(ok, text);
    });
}

void OpenAIThread::appendDebugDump()
{
    {
        NemroPrefs prefs;
        if (!prefs->getBoolValue("debug_dump", false))
            return;
    }
    const juce::File file = debugDumpFile();
    const juce::File folder = file.getParentDirectory();
    if (!folder.isDirectory() && folder.createDirectory())
        ::chmod(folder.getFullPathName().toRawUTF8(), 0700);

    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    const std::string entry = nemro::chat::debugDumpHeading(local, utf8(requestMeta.kind)) + utf8(payload) + "\n\n";
    // A dump that cannot be written is skipped.
    nemro::platform::appendFileSafely(file.getFullPathName().toStdString(),
                                      nemro::chat::withoutSecret(nemro::chat::withCrLf(entry), utf8(apiKey)));
}

void OpenAIThread::keepPayload(const juce::File& file) const
{
    // Not being able to keep the file is not reported: the message names the path anyway.
    nemro::platform::replaceFileSafely(file.getFullPathName().toStdString(),
                                       nemro::chat::withoutSecret(nemro::chat::withCrLf(utf8(payload)), utf8(apiKey)));
}

std::unique_ptr<OpenAIThread::Attempt> OpenAIThread::sendOnce(const juce::String& address)
{
    auto attempt = std::make_unique<Attempt>();
    const std::string key = utf8(apiKey);
    const bool ownKey = nemro::chat::isOwnKey(key);

    bool trainingOff = false;
    {
        NemroPrefs prefs;
        trainingOff = prefs->getBoolValue("training_optout", ownKey);
    }

    juce::String headers = "Content-Type: application/json\r\n";
    if (ownKey && requestMeta.model.isNotEmpty())
        headers << "X-NEMRO-Model: " << requestMeta.model << "\r\n";
    const std::pair<const char*, const juce::String*> context[] = {
        { "X-NEMRO-Genre", &requestMeta.genre }, { "X-NEMRO-Context", &requestMeta.context },
        { "X-NEMRO-Stem", &requestMeta.stem },   { "X-NEMRO-Skill", &requestMeta.skill },
        { "X-NEMRO-Lang", &requestMeta.language }, { "X-NEMRO-Kind", &requestMeta.kind }
    };
    for (const auto& [name, value] : context)
    {
        const juce::String safe = headerSafe(*value);
        if (safe.isNotEmpty())
            headers << name << ": " << safe << "\r\n";
    }
    headers << "X-NEMRO-Version: " << nemro::chat::kClientVersion << "\r\n";
    if (ownKey)
        headers << "X-BYOK-Key: " << apiKey << "\r\n";
    if (trainingOff)
        headers << "X-NEMRO-Training: off\r\n";

    const juce::URL url = juce::URL(address).withPOSTData(
        juce::MemoryBlock(payload.toRawUTF8(), payload.getNumBytesAsUTF8()));
    auto stream = std::make_unique<juce::WebInputStream>(url, true);
    stream->withExtraHeaders(headers);
    stream->withConnectionTimeout(90000);
    // The key header would follow a redirect to any host, over any scheme: with a key
    // nothing is followed.
    stream->withNumRedirectsToFollow(ownKey ? 0 : 5);

    watchdog->watch(stream.get(), limits.connectMs);
    if (threadShouldExit())   // asked to stop before the stream was watched
        watchdog->cancelNow();
    const bool connected = stream->connect(nullptr);
    watchdog->release();

    attempt->status = stream->getStatusCode();
    if (connected && !stream->isError())
        attempt->stream = std::move(stream);
    return attempt;
}

std::string OpenAIThread::readBody(Attempt& attempt)
{
    juce::MemoryOutputStream body;
    char buffer[16384];
    watchdog->watch(attempt.stream.get(), limits.replyMs);
    if (threadShouldExit())
        watchdog->cancelNow();
    bool tooLarge = false;
    // read() gives 0 at the end and after a cancel; it checks the stream under the stream's own
    // lock, which isExhausted() does not, so the watchdog may cancel at any moment.
    for (;;)
    {
        const int read = attempt.stream->read(buffer, static_cast<int>(sizeof buffer));
        if (read <= 0)
            break;
        if (body.getDataSize() + static_cast<size_t>(read) > kMaxReplyBytes)
        {
            tooLarge = true;
            break;
        }
        body.write(buffer, static_cast<size_t>(read));
    }
    watchdog->release();
    // A reply cut short by a limit is not a reply: it cannot parse, whatever it held.
    if (tooLarge || watchdog->hasFired())
        return {};
    return std::string(static_cast<const char*>(body.getData()), body.getDataSize());
}

void OpenAIThread::run()
{
    appendDebugDump();

    const std::string body = utf8(payload);
    if (!nemro::chat::passesPreflight(body))
    {
        keepPayload(invalidPayloadFile());
        complete(false, fromUtf8(nemro::chat::preflightFailureText(utf8(invalidPayloadFile().getFullPathName()))));
        return;
    }

    NemroPrefs::ServiceAddress address;
    {
        NemroPrefs prefs;
        address = prefs.adviceServiceAddress();
    }
    if (address.url.isEmpty())
    {
        complete(false, fromUtf8(nemro::chat::refusedAddressText(NemroPrefs::serviceAddressKey, utf8(address.problem))));
        return;
    }

    // Values that go into header lines unfiltered must not be able to end a line.
    if (nemro::chat::isOwnKey(utf8(apiKey)))
    {
        if (!nemro::chat::isCleanHeaderValue(utf8(apiKey)))
        {
            complete(false, fromUtf8(nemro::chat::refusedHeaderText(true)));
            return;
        }
        if (!nemro::chat::isCleanHeaderValue(utf8(requestMeta.model)))
        {
            complete(false, fromUtf8(nemro::chat::refusedHeaderText(false)));
            return;
        }
    }

    auto attempt = sendOnce(address.url);
    if (threadShouldExit())
        return;
    if (attempt->stream == nullptr)
    {
        wait(kRetryPauseMs);   // woken at once by a stop request
        if (threadShouldExit())
            return;
        attempt = sendOnce(address.url);
    }
    if (threadShouldExit())
        return;

    if (attempt->stream != nullptr && attempt->status == 200)
    {
        const std::string reply = readBody(*attempt);
        if (threadShouldExit())
            return;
        const auto answer = nemro::chat::readAnswer(reply);
        if (answer.usable)
            complete(true, fromUtf8(answer.answer), fromUtf8(answer.recordId));
        else
            complete(false, nemro::chat::kUnexpectedReplyText);
        return;
    }

    if (attempt->stream == nullptr)
    {
        complete(false, fromUtf8(nemro::chat::connectFailureText()));
        return;
    }
    const auto error = nemro::chat::readServiceError(readBody(*attempt));
    std::string savedAt;
    if (nemro::chat::wantsRejectedPayloadCopy(error, attempt->status))
    {
        keepPayload(rejectedPayloadFile());
        savedAt = utf8(rejectedPayloadFile().getFullPathName());
    }
    complete(false, fromUtf8(nemro::chat::failureText(error, attempt->status, savedAt)));
}
