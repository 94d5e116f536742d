/*
 * Turns the chat panel's facts into the request-context values, and binds the facts' two look-ups
 * to a processor captured by reference, so that processor must outlive any facts that use it.
 */
#include "chat/AdviceClient.h"

#include "chat/text/ChatContexts.h"
#include "processor/PluginProcessor.h"
#include "tolerances/GenreTolerances.h"

void fillApiMeta(ApiMeta& meta, const ApiMetaFacts& facts, int chip)
{
    meta.genre = facts.genre.isNotEmpty() || !facts.masterGenre ? facts.genre : facts.masterGenre();
    meta.skill = facts.skill;
    meta.language = facts.language;

    if (const std::string_view name = nemro::chat::contextWireName(facts.context); !name.empty())
        meta.context = juce::String(name.data(), name.size());

    // A negative chip, such as -1, falls back to the panel's current chip; if that is also
    // negative, stem stays empty.
    if (chip < 0)
        chip = facts.currentChip;
    meta.stem = {};
    if (chip >= 0)
    {
        meta.stem = facts.stemTypeOfSlot ? facts.stemTypeOfSlot(chip) : juce::String();
        if (meta.stem.isEmpty())
            meta.stem = "unmatched";
    }
}

void useProcessorFor(ApiMetaFacts& facts, const NemroAudioProcessor& processor)
{
    facts.masterGenre = [&processor] { return processor.getMasterAnalysisV2().genre; };
    facts.stemTypeOfSlot = [&processor](int slot) {
        return GenreTolerances::get().resolveStemType(processor.getReaderSnapshot(slot).name);
    };
}
