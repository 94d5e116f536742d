#pragma once

// Loading a built plug-in the way a DAW does, through JUCE's own VST3 and LV2 hosting.
// VST3 plug-ins are named by their bundle; LV2 plug-ins by their URI, after a scan of the
// folder that holds the bundle.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>

struct HostedBundle
{
    const char* format;
    const char* path;
    const char* scanFolder;
};

inline void PrintTo (const HostedBundle& bundle, std::ostream* os)
{
    *os << bundle.format << " " << bundle.path;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadHostedPlugin (const HostedBundle& bundle,
                                                                     juce::AudioPluginFormatManager& formats,
                                                                     juce::String& error)
{
    for (int i = 0; i < formats.getNumFormats(); ++i)
    {
        auto* format = formats.getFormat (i);
        if (format->getName() != bundle.format)
            continue;
        if (bundle.scanFolder != nullptr)
            format->searchPathsForPlugins (juce::FileSearchPath (bundle.scanFolder), false, false);
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.path);
        if (found.isEmpty())
        {
            error = "no plug-in found in " + juce::String (bundle.path);
            return {};
        }
        return format->createInstanceFromDescription (*found[0], 48000.0, 512, error);
    }
    error = "format not available: " + juce::String (bundle.format);
    return {};
}
