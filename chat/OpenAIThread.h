#pragma once

// The chat panel's one AI request thread ("NEMRO-OpenAI"): one request at a time (a new one
// stops the running one, which then never completes), a pre-flight check of the body, the
// POST to the advice service with the request-context headers, one reconnect 2 s after an
// attempt that got no reply, and the answer or one error sentence delivered to the message
// thread. The limits are enforced here, not left to the HTTP transport: each attempt has
// 90 s to get the reply's headers and 90 s more to read its body (a watchdog cancels the
// stream), and a stop request cancels the stream at once, so stopping never waits on the
// network and never has to kill the thread. Redirects (up to 5) are followed only when no key
// travels with the request: the key header would go to whatever host a redirect names.
//
// Files: with the preference "debug_dump", every request is appended to
// ~/.config/NEMRO/last_request.txt; a body that fails the pre-flight check goes to
// nemro_invalid_payload.json and a body the service rejected with status 400 to
// nemro_400_payload.json in the temporary folder. All of them are written through the
// safe file writer (no link followed, owner-only) and never contain the user's key.

#include "chat/AdviceClient.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

class OpenAIThread : public juce::Thread,
                     public AdviceRequestClient,
                     private juce::Thread::Listener
{
public:
    OpenAIThread();
    /** Stops a running request (it never completes) and waits for it; completions still
        queued on the message thread do nothing afterwards. */
    ~OpenAIThread() override;

    /** Message thread. Stops a running request first (its callback is dropped unless it had
        already posted), copies `meta`, and starts this one at low priority. */
    void startRequest(const juce::String& apiKey, const juce::String& payload, ReplyCallback onDone) override;

    /** A context header value: printable ASCII only, at most the first 60 characters, then
        trimmed. */
    static juce::String headerSafe(const juce::String& value);

    /** The time limits of one attempt. Tests shorten them; the product keeps 90 s each. */
    struct Limits
    {
        int connectMs = 90000;   // to the reply's headers
        int replyMs = 90000;     // then to the end of its body
    };
    Limits limits;

    /** Where the two payload files go (the system temporary folder). */
    static juce::File invalidPayloadFile();
    static juce::File rejectedPayloadFile();
    /** ~/.config/NEMRO/last_request.txt on Linux. */
    static juce::File debugDumpFile();

private:
    struct Attempt;
    class Watchdog;

    void run() override;
    void exitSignalSent() override;
    void stopRunningRequest();
    std::unique_ptr<Attempt> sendOnce(const juce::String& address);
    std::string readBody(Attempt& attempt);
    void appendDebugDump();
    void keepPayload(const juce::File& file) const;
    void complete(bool ok, const juce::String& text, const juce::String& record = {});

    // Written only while the thread is not running; read by run().
    juce::String apiKey;
    juce::String payload;
    ApiMeta requestMeta;
    ReplyCallback onDone;

    std::unique_ptr<Watchdog> watchdog;
    juce::WeakReference<OpenAIThread> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE(OpenAIThread)
    JUCE_DECLARE_NON_COPYABLE(OpenAIThread)
};
