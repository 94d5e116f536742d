#pragma once

// Shared by the Analyze and request tests: the advice-service stand-in on loopback
// (answering offline, recording what it receives, with the plug-in's preference pointed at
// it), and a pane over a given processor whose capture runs on a clock the test moves.

#include "chat/ChatComponent.h"
#include "processor/PluginProcessor.h"
#include "tests/chat/ChatPaneSupport.h"
#include "tests/service/ServiceTestSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace nemro::chat::test
{

class StandIn
{
public:
    StandIn() : StandIn(nemro::service::test::configFor("")) {}

    /** A stand-in with these settings (its port and recording are set here). */
    explicit StandIn(nemro::service::Config config) : running(std::move(config))
    {
        if (running.started)
            setPreference(NemroPrefs::serviceAddressKey, juce::String(running.address() + "/ai"));
    }

    /** What it received, oldest first: {method, path, headers, body}. */
    nlohmann::json received() const { return running.service->received(); }
    std::size_t count() const { return received().size(); }
    std::string header(std::size_t i, const char* name) const
    {
        const auto r = received();
        return i < r.size() && r[i]["headers"].contains(name) ? r[i]["headers"][name].get<std::string>() : "";
    }
    std::string bodyText(std::size_t i) const
    {
        const auto r = received();
        return i < r.size() ? r[i]["body"].get<std::string>() : "";
    }
    nlohmann::ordered_json body(std::size_t i) const { return nlohmann::ordered_json::parse(bodyText(i)); }

    /** What it received at `path`, oldest first. */
    std::vector<nlohmann::json> receivedAt(const std::string& path) const
    {
        std::vector<nlohmann::json> requests;
        for (const auto& request : received())
            if (request["path"] == path)
                requests.push_back(request);
        return requests;
    }

    /** Runs the message loop until `count` requests arrived at `path` (at most `ms`), then a
        moment more, so that one too many shows; returns them. */
    std::vector<nlohmann::json> settledAt(const std::string& path, std::size_t count, int ms = 10000) const
    {
        pumpUntil([&] { return receivedAt(path).size() >= count; }, ms);
        pump(400);
        return receivedAt(path);
    }

    nemro::service::test::RunningService running;
};

/** A pane whose capture clock is `now` (moved by tick). The key store holds `key`. */
class ClockedPane
{
public:
    explicit ClockedPane(NemroAudioProcessor& processor, const std::string& key = "sk-test-key-0001")
    {
        store->key = key;
        markOnboarded();
        ChatComponent::Seams seams;
        seams.checkServiceStatus = false;   // these tests count what reaches the service
        seams.credentials = [s = store] { return std::make_unique<MemoryStore>(s); };
        seams.clock = [this] { return now; };
        pane = std::make_unique<ChatComponent>(processor, std::move(seams));
        pane->setBounds(0, 0, 420, 640);
        paneSettled(*pane);
    }

    ChatComponent& operator*() { return *pane; }
    ChatComponent* operator->() { return pane.get(); }

    /** Moves the clock and runs one controller tick. */
    void tick(int ms = 30)
    {
        now += static_cast<std::uint32_t>(ms);
        pane->timerCallback();
    }

    /** Runs the message loop until the pane is idle again (a reply, or a refusal). */
    bool waitUntilIdle(int ms = 30000)
    {
        return pumpUntil([this] { return !pane->requestInFlight && !pane->captureSending; }, ms);
    }

    /** The transcript's last message. */
    juce::String lastMessage() const
    {
        const auto messages = pane->transcript.getMessageList();
        return messages.empty() ? juce::String() : messages.back().first;
    }

    /** Idle as every road leaves it: nothing in flight, Analyze, Send and the input usable. */
    ::testing::AssertionResult idle() const
    {
        const ChatComponent& p = *pane;
        if (p.requestInFlight || p.captureSending || p.armed || p.capturing)
            return ::testing::AssertionFailure() << "still busy";
        if (p.analyzeButton.getButtonText() != "Analyze" || !p.analyzeButton.isEnabled())
            return ::testing::AssertionFailure() << "Analyze reads \"" << p.analyzeButton.getButtonText() << "\"";
        if (!p.sendButton.isEnabled() || !p.inputBox.isEnabled())
            return ::testing::AssertionFailure() << "Send or the input stays disabled";
        if (p.isTimerRunning())
            return ::testing::AssertionFailure() << "the controller tick still runs";
        return ::testing::AssertionSuccess();
    }

    std::uint32_t now = 100000;
    std::shared_ptr<MemoryStore::Shared> store = std::make_shared<MemoryStore::Shared>();
    std::unique_ptr<ChatComponent> pane;
};

} // namespace nemro::chat::test
