#pragma once

// Shared by the chat pane's tests: a processor on a private channel segment, a credential
// store kept in memory, and a pane built over both.

#include "chat/ChatComponent.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "tests/chat/ChatTestSupport.h"
#include "tests/reader/TestSegment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nemro::chat::test
{

/** Runs the message loop until `pane` has taken its key store's first answer (its key field
    shown or hidden and its model chosen by it) and every message posted before then has run
    (the onboarding step and the scrolls the pane posts when it is built), or until the wait
    limit `ms` (scaled) has passed; returns whether it has. */
inline bool paneSettled(ChatComponent& pane, int ms = 5000)
{
    return pumpUntil(
               [&pane] {
                   return pane.keyStore.keeping() != ApiKeyStore::Keeping::Loading
                          && pane.apiKeyField.isVisible() == pane.keyFieldShown()
                          && pane.aiModel.isNotEmpty() == pane.keyStore.hasOwnKey();
               },
               ms)
           && pumpPosted(ms);
}

/** paneSettled for the editor's pane, and the editor's refresh has run (until then every
    channel chip shows, present or not): what the window paints stays as it is until
    something happens. */
inline bool editorSettled(NemroPluginEditor& editor, int ms = 5000)
{
    const auto refreshed = [&editor] {
        return std::all_of(editor.channelChips.begin(), editor.channelChips.end(),
                           [](const auto& chip) { return chip->isVisible() == chip->present; });
    };
    return paneSettled(editor.chat, ms) && pumpUntil(refreshed, ms) && pumpPosted(ms);
}

/** A credential store in memory: it answers at once and keeps what is written. */
class MemoryStore final : public CredentialStore
{
public:
    struct Shared
    {
        std::mutex mutex;
        std::string key;
        int writes = 0;
    };

    explicit MemoryStore(std::shared_ptr<Shared> s) : shared(std::move(s)) {}

    Result read(std::string& key) override
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        key = shared->key;
        return key.empty() ? Result::NotFound : Result::Ok;
    }

    Result write(const std::string& key) override
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->key = key;
        ++shared->writes;
        return Result::Ok;
    }

    void cancel() override {}

private:
    std::shared_ptr<Shared> shared;
};

/** A credential store whose calls wait until the test lets them go (open), and that
    remembers which thread made them. */
class GatedStore final : public CredentialStore
{
public:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable gate;
        bool open = false;
        Result answer = Result::Ok;
        std::string held = "sk-from-store";
        int reads = 0;
        std::vector<std::string> writes;
        std::vector<std::thread::id> callers;
    };

    explicit GatedStore(std::shared_ptr<Shared> s) : shared(std::move(s)) {}

    Result read(std::string& key) override
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->gate.wait(lock, [this] { return shared->open; });
        ++shared->reads;
        shared->callers.push_back(std::this_thread::get_id());
        if (shared->answer == Result::Ok)
            key = shared->held;
        return shared->answer;
    }

    Result write(const std::string& key) override
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->writes.push_back(key);
        shared->callers.push_back(std::this_thread::get_id());
        return shared->answer == Result::Unavailable ? Result::Unavailable : Result::Ok;
    }

    void cancel() override {}

    static void open(Shared& s)
    {
        {
            const std::lock_guard<std::mutex> lock(s.mutex);
            s.open = true;
        }
        s.gate.notify_all();
    }

private:
    std::shared_ptr<Shared> shared;
};

/** A processor and a pane over it; the pane's key comes from a memory store holding `key`. */
class PaneRig
{
public:
    explicit PaneRig(const std::string& storedKey = "sk-test-key-0001")
    {
        store->key = storedKey;
        markOnboarded();
        makePane();
    }

    /** A new pane over the same processor (the old one is destroyed first), as its
        constructor leaves it: the message loop has not run since. */
    ChatComponent& buildPane()
    {
        pane.reset();
        ChatComponent::Seams seams;
        seams.checkServiceStatus = false;   // these tests count what reaches the service
        seams.credentials = [s = store] { return std::make_unique<MemoryStore>(s); };
        pane = std::make_unique<ChatComponent>(*processor, std::move(seams));
        return *pane;
    }

    /** A new pane over the same processor (the old one is destroyed first), once its key
        store has answered. */
    ChatComponent& makePane()
    {
        buildPane();
        paneSettled(*pane);
        return *pane;
    }

    /** Closes the pane (which writes its histories), puts `lines` into the processor and
        opens a new pane over them. */
    ChatComponent& reopenWith(const juce::StringArray& lines, const juce::StringArray& dismissed = {})
    {
        pane.reset();
        setHistoryLines(lines, dismissed);
        return makePane();
    }

    juce::StringArray historyLines() const
    {
        const juce::ScopedLock lock(processor->genreLock);
        return processor->chatHistory;
    }

    void setHistoryLines(const juce::StringArray& lines, const juce::StringArray& dismissed = {})
    {
        const juce::ScopedLock lock(processor->genreLock);
        processor->chatHistory = lines;
        processor->dismissedAdvice = dismissed;
    }

    ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    nemro::reader::test::ScopedSegmentName segment;
    std::shared_ptr<MemoryStore::Shared> store = std::make_shared<MemoryStore::Shared>();
    std::unique_ptr<NemroAudioProcessor> processor = std::make_unique<NemroAudioProcessor>(segment.get());
    std::unique_ptr<ChatComponent> pane;
};

/** The messages as (text, isUser) for a short comparison. */
inline std::vector<std::pair<juce::String, bool>> messagesOf(const ChatComponent& pane)
{
    return pane.transcript.getMessageList();
}

/** The rating row's three controls. */
inline std::vector<juce::Component*> ratingRow(ChatComponent& pane)
{
    return { &pane.ratingLabel, &pane.ratingYesButton, &pane.ratingNoButton };
}

/** The rating row as an answer with a record id leaves it: shown, the content above it (or,
    `shown` false, hidden again as before any answer). */
inline void showRatingRow(ChatComponent& pane, bool shown = true)
{
    pane.lastRecordId = shown ? "record-1" : "";
    for (juce::Component* control : ratingRow(pane))
        control->setVisible(shown);
    pane.resized();
}

/** The settings notice as a preferences file the pane's process cannot read leaves it (`text`),
    or gone (empty), with the content below it. The text is a fixed one, so a painting of it does
    not depend on the test's home folder. */
inline void showSettingsNotice(ChatComponent& pane, bool shown = true)
{
    pane.settingsNotice.show(shown ? juce::String("NEMRO did not read the settings file /home/mix/.config/NEMRO/NEMRO.settings: "
                                                  "it could not be read (Permission denied). It was left as it is: until it "
                                                  "is corrected or removed, NEMRO saves no settings, and what you change holds "
                                                  "only until NEMRO closes.")
                                   : juce::String());
    pane.resized();
}

} // namespace nemro::chat::test
