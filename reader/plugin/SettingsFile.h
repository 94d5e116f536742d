#pragma once

// Opening a settings file written through JUCE's PropertiesFile (the main plug-in's
// preferences, the Standalone programs' own settings) when the user may have edited it by
// hand. JUCE's XML parser, and the elements it builds, recurse once per level of nesting and
// expand a document type's entities by recursion, so a file it could not read safely
// (engine/platform/NestingDepth.h) is never handed to it: the settings then start empty and
// are never saved, so the file stays as it is. Header-only; used by both plug-ins' programs.

#include "engine/platform/NestingDepth.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <string_view>

namespace nemro::reader
{
/** The settings of `options`' file as JUCE reads them; or, for a file JUCE must not parse,
    an empty set that is never saved, with `refusal` saying why (else left as it was). */
inline std::unique_ptr<juce::PropertiesFile> openSettingsFile(juce::PropertiesFile::Options options,
                                                              juce::String& refusal)
{
    const juce::File target = options.getDefaultFile();
    juce::MemoryBlock bytes;
    if (target.existsAsFile() && target.loadFileAsData(bytes)
        && !nemro::platform::xmlNestedWithin(
            std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize())))
    {
        refusal = "NEMRO did not read the settings file " + target.getFullPathName()
                  + ": it is not a settings file NEMRO can read safely (its elements nest deeper than "
                  + juce::String(nemro::platform::kMaxReceivedNesting)
                  + " levels, or it holds a document type or a broken tag). It was left as it is; "
                    "until it is corrected or removed, NEMRO uses the default settings and saves none.";
        options.doNotSave = true;
        return std::make_unique<juce::PropertiesFile>(juce::File(), options);
    }
    return std::make_unique<juce::PropertiesFile>(options);
}
} // namespace nemro::reader
