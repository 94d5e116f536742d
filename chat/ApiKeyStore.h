#pragma once

// The user's own AI-service key, kept in the operating system's credential store (the
// Secret Service over D-Bus on Linux, through libsecret), never in the preferences file.
// The store is read once, on a worker thread, when the ApiKeyStore is built; from then on
// the key is served from memory, so asking for it on every layout costs nothing. A save
// updates memory at once and the credential store on the worker. Where no credential store
// can be reached the key is kept for this run only, and the caller can say so once.
//
// The chat panel owns one: loadApiKey() is key(), saveApiKey(k) is setKey(k).
// (The macOS Keychain is not built on this platform: there the key is kept for the run.)

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

/** One secret in an operating-system credential store. Its calls block (D-Bus, an unlock
    prompt) and run on the key store's worker thread; cancel() may come from any thread and
    makes a blocking call return soon. */
class CredentialStore
{
public:
    enum class Result
    {
        Ok,
        NotFound,      // the store answered and holds no key
        Unavailable    // no store could be reached, or it refused
    };

    virtual ~CredentialStore() = default;
    virtual Result read(std::string& key) = 0;
    /** Stores the key; an empty key removes it. */
    virtual Result write(const std::string& key) = 0;
    virtual void cancel() = 0;
};

/** The platform's credential store: the Secret Service on Linux; none (nullptr) where no
    store is built, which keeps keys for the run only. */
std::unique_ptr<CredentialStore> makeSystemCredentialStore();

class ApiKeyStore
{
public:
    enum class Keeping
    {
        Loading,           // the first read has not finished
        CredentialStore,   // the key (or its absence) is what the credential store holds
        ThisRunOnly        // no credential store: the key is forgotten when the host quits
    };

    /** Starts the one read of the credential store on the worker thread. */
    explicit ApiKeyStore(std::unique_ptr<CredentialStore> store = makeSystemCredentialStore());
    /** Gives a save still on its way up to 2 s to reach the credential store, then cancels
        what still blocks and joins the worker; callbacks still queued for the message
        thread do nothing afterwards. */
    ~ApiKeyStore();

    ApiKeyStore(const ApiKeyStore&) = delete;
    ApiKeyStore& operator=(const ApiKeyStore&) = delete;

    /** The key from memory (empty before the read has finished and when there is none).
        Any thread. */
    juce::String key() const;
    /** The key begins with the AI vendor's secret-key prefix. Any thread. */
    bool hasOwnKey() const;
    Keeping keeping() const;

    /** Message thread. Memory at once; the credential store on the worker (an empty key
        removes it there). A read still running no longer replaces this key. */
    void setKey(const juce::String& newKey);

    /** Waits until the first read and every save so far have finished (false after `ms`).
        Not for the message thread. */
    bool waitUntilSettled(int ms) const;

    /** True once per store, the first time it is asked while a non-empty key is kept for
        this run only: the caller tells the user. Message thread. */
    bool takeThisRunOnlyNotice();

    /** Called on the message thread after the first read and after each save has settled
        in the credential store (or failed to). */
    std::function<void()> onChange;

private:
    void work();
    void notifyChange();

    std::unique_ptr<CredentialStore> store;

    mutable std::mutex mutex;                 // guards everything below
    std::condition_variable wake;             // work for the worker
    mutable std::condition_variable settled;  // the worker finished a step
    bool writing = false;
    juce::String memoryKey;
    Keeping state = Keeping::Loading;
    bool keySetByUser = false;
    std::optional<std::string> pendingWrite;  // the latest key still to store
    bool noticeGiven = false;
    bool quit = false;

    juce::WeakReference<ApiKeyStore> self;    // copied by the callbacks the worker posts
    std::thread worker;                       // started once everything above exists

    JUCE_DECLARE_WEAK_REFERENCEABLE(ApiKeyStore)
};
