/*
 * Each function converts its juce::String argument with toStdString and calls the nemro::chat
 * function of the same name. It returns that result through fromUtf8; name and kind pass through
 * as C strings.
 */
#include "chat/RequestJson.h"

#include "chat/JuceText.h"
#include "chat/text/RequestBody.h"

using nemro::chat::fromUtf8;

juce::String jsonEscape(const juce::String& text)
{
    return fromUtf8(nemro::chat::jsonEscape(text.toStdString()));
}

juce::String nemroField(const char* name, const juce::String& value)
{
    return fromUtf8(nemro::chat::nemroField(name, value.toStdString()));
}

juce::String nemroObject(const char* kind, const juce::String& slots)
{
    return fromUtf8(nemro::chat::nemroObject(kind, slots.toStdString()));
}
