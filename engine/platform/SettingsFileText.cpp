#include "engine/platform/SettingsFileText.h"

#include "engine/platform/NestingDepth.h"

#include <new>
#include <string>

namespace nemro::platform
{

namespace
{
// The characters JUCE's XML writer writes as they are; it writes every other one, and every
// character beyond ASCII, as a reference.
bool juceWritesPlain(char32_t c) noexcept
{
    constexpr std::string_view kPunctuation = " .,;:-()_+=?!$#@[]/|*%~{}'\\";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c < 0x80 && kPunctuation.find(static_cast<char>(c)) != std::string_view::npos);
}

void appendUtf8(std::string& out, char32_t c)
{
    // A reference may name a surrogate, which JUCE keeps; any character beyond ASCII reads
    // alike to the look, so one that is no character stands in for it.
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The elements the Standalone window's device manager reads an audio set-up from.
bool isAudioSetupElement(std::string_view name) noexcept
{
    return sameNameIgnoringCase(name, "DEVICESETUP") || sameNameIgnoringCase(name, "MIDIINPUT");
}

// What the walks over a file and over the values it reads again have found together.
struct Tally
{
    std::size_t rootTagEnd = 0;   // where the file's outermost start tag ends; 0 before it
    int names = 0;
    std::uint64_t work = 0;
    SettingsFileProblem problem = SettingsFileProblem::none;
};

// Counts names and the reader's work on each value and bounds the audio set-up's values; in the
// file itself (not in a value read again, which JUCE never reads a third time) also checks each
// value that JUCE would parse as a document with the same look.
class SettingsWalk final : public XmlVisitor
{
public:
    SettingsWalk(Tally& tallyToUse, bool inFile)
        : tally(tallyToUse), valuesReadAgain(inFile), firstDepthWrittenAfterText(inFile ? 4 : 2)
    {
    }

    bool element(int depth, std::string_view, std::size_t end) noexcept override
    {
        if (!countName())
            return false;
        if (valuesReadAgain && depth == 1 && tally.rootTagEnd == 0)
            tally.rootTagEnd = end;
        // A value held as an element is the file's third level, and a value read again becomes
        // one when JUCE saves it: JUCE writes an element after text below that level with the
        // indentation of a multi-line text, whose line ends it does not have.
        if (depth >= firstDepthWrittenAfterText && textSeenAt(depth - 1))
            return refuse(SettingsFileProblem::mixedValue);
        if (depth < kLevels)
            textSeen[depth] = false;
        return true;
    }

    bool text(int depth) noexcept override
    {
        if (depth < kLevels)
            textSeen[depth] = true;
        return true;
    }

    bool attribute(int, std::string_view element, std::string_view, std::string_view value) noexcept override
    {
        if (!countName())
            return false;
        if (value.size() > kMaxAudioSetupValueBytes && isAudioSetupElement(element))
            return refuse(SettingsFileProblem::longAudioSetup);
        std::uint64_t references = 0;
        std::uint64_t escaped = 0;
        // The first character other than a blank, a control character or one beyond ASCII
        // (which may be blank where JUCE runs) of the value as JUCE reads it.
        char32_t first = 0;
        for (std::size_t i = 0; i < value.size();)
        {
            char32_t c = static_cast<unsigned char>(value[i]);
            std::size_t length = 1;
            if (c == '&')
            {
                length = xmlReferenceLength(value.substr(i), c);   // the look let only readable ones pass
                ++references;
            }
            // A character JUCE writes as a reference: outside its plain set, or beyond ASCII
            // (a raw one counted at its lead byte).
            if (c < 0x80 ? !juceWritesPlain(c) : c >= 0xC0 || length > 1)
                ++escaped;
            if (first == 0 && c > 0x20 && c < 0x80)
                first = c;
            i += length > 0 ? length : 1;
        }
        if (valuesReadAgain && first == '<' && !valueReadable(value))
            return false;

        // Appended in a piece per reference and per run between them, each copying the text so
        // far; written again, each escaped character grows to at most 10 bytes.
        tally.work += (2 * (references + escaped) + 2) * (value.size() + 9 * escaped);
        if (tally.work > kMaxSettingsAttributeWork)
            return refuse(SettingsFileProblem::tooMuchWork);
        return true;
    }

private:
    bool countName() noexcept
    {
        return ++tally.names <= kMaxSettingsNames || refuse(SettingsFileProblem::tooManyNames);
    }

    bool refuse(SettingsFileProblem problem) noexcept
    {
        if (tally.problem == SettingsFileProblem::none)
            tally.problem = problem;
        return false;
    }

    bool valueReadable(std::string_view value) noexcept
    {
        try
        {
            std::string text;
            text.reserve(value.size());
            for (std::size_t i = 0; i < value.size();)
            {
                char32_t c = 0;
                const std::size_t length = value[i] == '&' ? xmlReferenceLength(value.substr(i), c) : 0;
                if (length == 0)
                    text += value[i++];
                else
                {
                    appendUtf8(text, c);
                    i += length;
                }
            }
            SettingsWalk inner(tally, false);
            if (xmlNestingDepth(text, kMaxReceivedNesting, &inner) <= kMaxReceivedNesting)
                return true;
        }
        catch (const std::bad_alloc&)
        {
            return refuse(SettingsFileProblem::tooLarge);
        }
        return refuse(SettingsFileProblem::unreadableValue);
    }

    bool textSeenAt(int depth) const noexcept { return depth >= 0 && depth < kLevels && textSeen[depth]; }

    // The look refuses an element deeper than this before it can hold text.
    static constexpr int kLevels = kMaxReceivedNesting + 2;

    Tally& tally;
    const bool valuesReadAgain;
    const int firstDepthWrittenAfterText;
    bool textSeen[kLevels] {};   // text inside the open element at each depth since it opened
};
} // namespace

SettingsFileProblem settingsFileProblem(std::string_view bytes) noexcept
{
    if (bytes.size() > kMaxSettingsFileBytes)
        return SettingsFileProblem::tooLarge;
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos && bytes.find('\0') == std::string_view::npos)
        return SettingsFileProblem::none;   // nothing JUCE could read
    if (first == std::string_view::npos || text[first] != '<' || bytes.find('\0') != std::string_view::npos)
        return SettingsFileProblem::notXmlText;
    if (!isStrictUtf8(bytes))
        return SettingsFileProblem::notUtf8;

    Tally tally;
    SettingsWalk walk(tally, true);
    if (xmlNestingDepth(bytes, kMaxReceivedNesting, &walk) > kMaxReceivedNesting)
        return tally.problem != SettingsFileProblem::none ? tally.problem : SettingsFileProblem::unreadableXml;
    // JUCE first reads the file's first 8 KiB alone, for the outermost element's name, from a
    // copy cut there, where a character may be cut short, which its reader can step over.
    constexpr std::size_t kFirstRead = 8192;
    if (bytes.size() > kFirstRead && (tally.rootTagEnd == 0 || tally.rootTagEnd > kFirstRead))
        return SettingsFileProblem::rootTooFar;
    return SettingsFileProblem::none;
}

std::string describeSettingsFileProblem(SettingsFileProblem problem)
{
    const std::string nesting = std::to_string(kMaxReceivedNesting);
    switch (problem)
    {
        case SettingsFileProblem::none:
            return {};
        case SettingsFileProblem::notRegularFile:
            return "it is not a regular file";
        case SettingsFileProblem::tooLarge:
            return "it is larger than " + std::to_string(kMaxSettingsFileBytes >> 20) + " MiB";
        case SettingsFileProblem::notXmlText:
            return "it is not XML text (a binary or compressed settings form, or a zero byte)";
        case SettingsFileProblem::notUtf8:
            return "it is not UTF-8 text, or holds characters in a longer form than UTF-8 allows";
        case SettingsFileProblem::unreadableXml:
            return "its elements nest deeper than " + nesting
                   + " levels, or it holds a document type, a broken tag or an '&' that starts no character reference";
        case SettingsFileProblem::unreadableValue:
            return "a value in it that is read as XML again nests deeper than " + nesting
                   + " levels, or holds a document type, a broken tag or an '&' that starts no character reference";
        case SettingsFileProblem::mixedValue:
            return "a value in it has an element after text inside an element, which JUCE cannot write on one line";
        case SettingsFileProblem::longAudioSetup:
            return "a value of its audio set-up is longer than " + std::to_string(kMaxAudioSetupValueBytes)
                   + " bytes, more than any audio device needs";
        case SettingsFileProblem::rootTooFar:
            return "its outermost element's start tag does not end within its first 8 KiB, which JUCE reads "
                   "alone first";
        case SettingsFileProblem::tooManyNames:
            return "it holds more than " + std::to_string(kMaxSettingsNames) + " element and attribute names";
        case SettingsFileProblem::tooMuchWork:
            return "its values hold too many character references and characters to escape for their length";
        case SettingsFileProblem::notSettings:
            return "it is not a settings file JUCE can read (not well-formed XML, or its outermost element is not "
                   "PROPERTIES)";
    }
    return {};
}

} // namespace nemro::platform
