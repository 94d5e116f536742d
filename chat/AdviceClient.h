#pragma once

// What the chat panel needs to ask the advice service, and nothing more: the request-context
// values that become headers (ApiMeta), the completion callback (ReplyCallback), and the
// request client the panel owns (AdviceRequestClient; OpenAIThread is the real one, a test
// can hand the panel its own). Message thread unless a line says otherwise.

#include <juce_core/juce_core.h>

#include <functional>

class NemroAudioProcessor;

/** The request-context values, one header each: model "X-NEMRO-Model" (sent unfiltered,
    only with an own key), genre "X-NEMRO-Genre", context "X-NEMRO-Context", stem
    "X-NEMRO-Stem", skill "X-NEMRO-Skill", language "X-NEMRO-Lang", kind "X-NEMRO-Kind"
    (the last six through OpenAIThread::headerSafe, left out when empty). */
struct ApiMeta
{
    juce::String model;
    juce::String genre;
    juce::String context;
    juce::String stem;
    juce::String skill;
    juce::String language;
    juce::String kind;
};

/** Called at most once per request, on the message thread: ok true with the answer, or
    ok false with one sentence for the chat. */
using ReplyCallback = std::function<void(bool ok, juce::String text)>;

class AdviceRequestClient
{
public:
    virtual ~AdviceRequestClient() = default;

    /** Starts a request; a request still running is stopped first and never completes.
        `apiKey` is the user's own key (ApiKeyStore::key), empty when there is none. */
    virtual void startRequest(const juce::String& apiKey, const juce::String& payload, ReplyCallback onDone) = 0;

    /** Filled by the panel before each start (fillApiMeta, then `kind`); the model when the
        panel is built and when the user picks one. A start takes a copy. */
    ApiMeta meta;
    /** The "nemro_record" of the last answer, set just before its callback runs. */
    juce::String recordId;
};

/** What fillApiMeta reads of the chat panel. */
struct ApiMetaFacts
{
    juce::String genre;      // the panel's genre text
    juce::String skill;      // "Beginner", "Intermediate" or "Expert"
    juce::String language;   // the answer language
    int context = 0;         // ChatComponent::ChatContext (0 stem ... 5 stems_overview)
    int currentChip = -1;    // the panel's current Reader slot, -1 for none
    /** The genre of the live master record, read only when `genre` is empty. */
    std::function<juce::String()> masterGenre;
    /** The stem type of a Reader slot's channel name ("" when nothing matches). */
    std::function<juce::String(int slot)> stemTypeOfSlot;
};

/** The meta part of ChatComponent::updateApiMeta(chip): genre (the panel's, else the
    master record's), skill, language, the context's wire name ("stem", "full_mix",
    "mastering", "spectrum", "stereo_phase", "stems_overview"; any other context leaves it
    unchanged) and the stem type of the chip (the panel's current chip for a negative one;
    empty without a chip, "unmatched" when the channel name resolves to none). `kind` and
    `model` are left alone. */
void fillApiMeta(ApiMeta& meta, const ApiMetaFacts& facts, int chip);

/** The facts' two look-ups on a processor: its master record's genre, and the genre
    tolerances' stem type of a Reader slot's channel name. */
void useProcessorFor(ApiMetaFacts& facts, const NemroAudioProcessor& processor);
