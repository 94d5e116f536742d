// Genre and skill texts for the audio thread. The message thread builds each
// distinct (genre, skill) pair once and keeps it until the processor goes;
// the audio thread loads the current pair's pointer and copies its texts,
// which only changes reference counts: it never waits for genreLock and never
// allocates or frees a text.

#include "processor/PluginProcessor.h"

void NemroAudioProcessor::setGenre(const juce::String& newGenre)
{
    const juce::ScopedLock sl(genreLock);
    genre = newGenre;
    refreshAudioTexts();
}

void NemroAudioProcessor::setSkillLevel(const juce::String& newSkillLevel)
{
    const juce::ScopedLock sl(genreLock);
    skillLevel = newSkillLevel;
    refreshAudioTexts();
}

void NemroAudioProcessor::refreshAudioTexts()
{
    const juce::ScopedLock sl(genreLock);
    const AudioTexts* current = audioTexts.load(std::memory_order_acquire);
    if (current != nullptr && current->genre == genre && current->skillLevel == skillLevel)
        return;
    for (const auto& texts : audioTextPool)
    {
        if (texts->genre == genre && texts->skillLevel == skillLevel)
        {
            audioTexts.store(texts.get(), std::memory_order_release);
            return;
        }
    }
    auto texts = std::make_unique<AudioTexts>();
    texts->genre = genre;
    texts->skillLevel = skillLevel;
    audioTextPool.push_back(std::move(texts));
    audioTexts.store(audioTextPool.back().get(), std::memory_order_release);
}
