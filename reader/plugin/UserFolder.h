#pragma once

// The per-user NEMRO folder (JUCE's application-data folder, then "NEMRO"): Readers append
// their chain-trace rows to "chain_reader.tsv" there, and the main plug-in writes the
// trace's header, its request and reply files and its reports beside them. Both plug-ins
// resolve it through this one function, so they always meet in the same folder.

#include <juce_core/juce_core.h>

namespace nemro::reader
{
inline juce::File userNemroFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("NEMRO");
}
} // namespace nemro::reader
