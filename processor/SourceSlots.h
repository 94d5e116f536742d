#pragma once

// The main plug-in's 3 reference-track slots and 32 stem-file slots: one audio
// file decoded whole into memory, its path and what has been measured from it.
// Every field is read and written under the processor's refStemLock.
//
// loadToken changes whenever the slot is given other audio or other restored
// values: a measurement made unlocked on a copy of the slot's audio is stored
// only while the slot still carries the token it was copied under.

#include "engine/measurement/MeasurementSnapshot.h"
#include "processor/AudioAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

struct ReferenceData
{
    int number = 0;                          // 1, 2 or 3
    juce::String path;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
    bool loaded = false;
    juce::String note;
    AudioAnalysis analysis;
    bool analyzed = false;
    float spectrum[1024] = {};
    bool hasSpectrum = false;
    float bpm = 0.0f;
    juce::String key;
    nemro::measurement_v2::MeasurementSnapshot snapshot;
    bool hasSnapshot = false;
    std::uint64_t loadToken = 0;
};

struct StemData
{
    juce::String name;
    juce::String path;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
    bool loaded = false;
    bool analyzed = false;
    AudioAnalysis analysis;
    std::uint64_t loadToken = 0;
};
