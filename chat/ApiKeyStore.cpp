/*
 * Keeps the key in memory behind one mutex while a worker thread does the single credential-store
 * read and then every write. The constructor starts the worker. setKey replaces the memory key,
 * leaves the latest key in pendingWrite and wakes the worker, which writes it outside the lock, so
 * saves in quick succession collapse into one write. After each step the worker signals settled
 * and posts onChange to the message thread through a weak reference.
 */
#include "chat/ApiKeyStore.h"

#include "chat/JuceText.h"
#include "chat/text/RequestHeaders.h"

#include <chrono>

ApiKeyStore::ApiKeyStore(std::unique_ptr<CredentialStore> credentialStore)
    : store(std::move(credentialStore))
{
    // self must be set before the worker starts, because the worker's first notifyChange copies
    // it.
    self = this;
    worker = std::thread([this] { work(); });
}

ApiKeyStore::~ApiKeyStore()
{
    // The wait comes first so a pending save can still reach the store; once quit is set, the
    // worker returns from its wait and drops any pendingWrite.
    waitUntilSettled(2000);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    if (store != nullptr)
        store->cancel();
    wake.notify_all();
    worker.join();
    masterReference.clear();
}

juce::String ApiKeyStore::key() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return memoryKey;
}

bool ApiKeyStore::hasOwnKey() const
{
    return nemro::chat::isOwnKey(key().toStdString());
}

ApiKeyStore::Keeping ApiKeyStore::keeping() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return state;
}

void ApiKeyStore::setKey(const juce::String& newKey)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        memoryKey = newKey;
        keySetByUser = true;
        pendingWrite = newKey.toStdString();
    }
    wake.notify_all();
}

bool ApiKeyStore::waitUntilSettled(int ms) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return settled.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        return state != Keeping::Loading && !pendingWrite.has_value() && !writing;
    });
}

bool ApiKeyStore::takeThisRunOnlyNotice()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (noticeGiven || state != Keeping::ThisRunOnly || memoryKey.isEmpty())
        return false;
    noticeGiven = true;
    return true;
}

void ApiKeyStore::notifyChange()
{
    juce::MessageManager::callAsync([target = self] {
        if (auto* keyStore = target.get(); keyStore != nullptr && keyStore->onChange)
            keyStore->onChange();
    });
}

void ApiKeyStore::work()
{
    // The one read.
    std::string found;
    const CredentialStore::Result read = store != nullptr ? store->read(found) : CredentialStore::Result::Unavailable;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (quit)
            return;
        state = read == CredentialStore::Result::Unavailable ? Keeping::ThisRunOnly : Keeping::CredentialStore;
        // A key the user set during the read wins over the stored one; NotFound leaves the memory
        // key as it is but still counts as CredentialStore.
        if (!keySetByUser && read == CredentialStore::Result::Ok)
            memoryKey = nemro::chat::fromUtf8(found);
    }
    settled.notify_all();
    notifyChange();

    // Then the saves; of several waiting ones only the latest is written.
    for (;;)
    {
        std::string toWrite;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return quit || pendingWrite.has_value(); });
            if (quit)
                return;
            toWrite = std::move(*pendingWrite);
            pendingWrite.reset();
            // writing covers the gap after pendingWrite is cleared, so waitUntilSettled does not
            // report settled while the write is still running.
            writing = true;
        }
        const CredentialStore::Result written = store != nullptr ? store->write(toWrite) : CredentialStore::Result::Unavailable;
        bool stopping = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            writing = false;
            stopping = quit;
            if (!stopping)
                state = written == CredentialStore::Result::Unavailable ? Keeping::ThisRunOnly : Keeping::CredentialStore;
        }
        settled.notify_all();
        if (stopping)
            return;
        notifyChange();
    }
}
