#pragma once

// The escaping and envelope of every request body that is assembled by concatenation
// (the legacy builders, the editor's stem-file request, the bug report): the juce::String
// forms of the plain functions in chat/text/RequestBody.h.

#include <juce_core/juce_core.h>

/** The inside of a JSON string for `text` (see nemro::chat::jsonEscape). */
juce::String jsonEscape(const juce::String& text);

/** Empty for an empty value, else ,"name":"escaped value". */
juce::String nemroField(const char* name, const juce::String& value);

/** ,"nemro":{"kind":"kind","slots":{slots without one leading comma}}. */
juce::String nemroObject(const char* kind, const juce::String& slots);
