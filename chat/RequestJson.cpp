#include "chat/RequestJson.h"

#include "chat/text/RequestBody.h"

namespace
{
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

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
