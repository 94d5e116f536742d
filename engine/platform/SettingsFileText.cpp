#include "engine/platform/SettingsFileText.h"

#include "engine/platform/NestingDepth.h"
#include "engine/platform/Utf8.h"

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

// How many bytes JUCE's writer writes an attribute's character in.
std::uint64_t juceWrittenLength(char32_t c) noexcept
{
    switch (c)
    {
        case '&':
            return 5;   // &amp;
        case '"':
            return 6;   // &quot;
        case '<':
        case '>':
            return 4;   // &lt; &gt;
        default:
            break;
    }
    if (juceWritesPlain(c))
        return 1;
    std::uint64_t digits = 1;
    for (char32_t rest = c / 10; rest != 0; rest /= 10)
        ++digits;
    return digits + 3;   // &#N;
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

// The most bytes JUCE's writer (PropertiesFile's save: a header, lines ending in CR LF, two
// spaces of indentation a level, attributes wrapped after 60 characters) writes for an element
// and for an attribute, at `depth` in the saved file, of an element whose name is `tag` bytes
// long. Both are bounds whatever the element holds, so the file a save writes is no larger
// than their sum, and a file saved once sums to no more than the file it was saved from.
constexpr std::uint64_t kSavedHeaderBytes = 44;   // <?xml ...?>, two line ends, and the last one

std::uint64_t savedElementBytes(int depth, std::size_t tag) noexcept
{
    const auto indentation = static_cast<std::uint64_t>(2 * (depth > 0 ? depth - 1 : 0));
    return 2 * (2 + indentation + tag) + 5;   // line end, indentation, <tag> and </tag>, or <tag/>
}

std::uint64_t savedAttributeBytes(int depth, std::size_t tag, std::size_t name, std::uint64_t value) noexcept
{
    const auto indentation = static_cast<std::uint64_t>(2 * (depth > 0 ? depth - 1 : 0));
    return 2 + indentation + tag + 1 + name + value + 4;   // wrapped: line end and indentation; name="value"
}

// What the walks over a file and over the values it reads again have found together.
struct Tally
{
    std::size_t rootTagEnd = 0;   // where the file's outermost start tag ends; 0 before it
    int names = 0;
    std::uint64_t work = 0;
    std::uint64_t savedBytes = kSavedHeaderBytes;   // at most what a save writes
    SettingsFileProblem problem = SettingsFileProblem::none;
};

// Counts names, the reader's work on each value and the bytes a save writes, and bounds the
// audio set-up's values; in the file itself (not in a value read again, which JUCE never reads
// a third time) also checks each value element's attribute that JUCE would parse as a document
// with the same look.
// A value read again is saved as an element two levels down: its walk counts it there.
class SettingsWalk final : public XmlVisitor
{
public:
    SettingsWalk(Tally& tallyToUse, bool walksFile) : tally(tallyToUse), inFile(walksFile)
    {
    }

    bool element(int depth, std::string_view name, std::size_t end) noexcept override
    {
        if (!countName() || !countSaved(savedElementBytes(savedDepth() + depth, name.size())))
            return false;
        if (inFile && depth == 1 && tally.rootTagEnd == 0)
            tally.rootTagEnd = end;
        // A value element gets a "val" (empty) when JUCE saves the settings, if it has none.
        const bool valAdded = inFile && depth == 2 && !valInTag;
        valInTag = false;
        return !valAdded || (countName() && countSaved(savedAttributeBytes(savedDepth() + depth, name.size(), 3, 0)));
    }

    bool text(int depth) noexcept override
    {
        // Inside a value: JUCE takes text in a value element for the value in its written form
        // (references and all) and saves it escaped once more; it writes a value whose element
        // holds an element after text on one line with the indentation of a multi-line text,
        // and fails.
        return depth < (inFile ? 2 : 1) || refuse(SettingsFileProblem::textValue);
    }

    bool attribute(int depth, std::string_view element, std::string_view name, std::string_view value) noexcept override
    {
        if (!countName())
            return false;
        if (name == "val")
            valInTag = true;

        std::uint64_t references = 0;
        std::uint64_t escaped = 0;     // characters JUCE writes as references
        std::uint64_t savedSize = 0;   // the value's bytes as JUCE writes it
        // The first character other than a blank, a control character or one beyond ASCII
        // (which may be blank where JUCE runs) of the value as JUCE reads it.
        char32_t first = 0;
        for (std::size_t i = 0; i < value.size();)
        {
            std::size_t length = 1;
            char32_t c = 0;
            if (value[i] == '&')
            {
                length = xmlReferenceLength(value.substr(i), c);   // the look let only readable ones pass
                ++references;
            }
            else
                length = strictUtf8Length(value.substr(i), c);   // the look let only strict UTF-8 pass
            if (!juceWritesPlain(c))
                ++escaped;
            savedSize += juceWrittenLength(c);
            if (first == 0 && c > 0x20 && c < 0x80)
                first = c;
            i += length > 0 ? length : 1;
        }
        if ((value.size() > kMaxAudioSetupValueBytes || savedSize > kMaxAudioSetupValueBytes) && isAudioSetupElement(element))
            return refuse(SettingsFileProblem::longAudioSetup);
        // JUCE reads a value element's own attributes as a document again; an attribute
        // deeper in the file, or inside a value, stays text to it (and a value JUCE writes back
        // as an element puts its attributes there).
        if (inFile && depth == 2 && first == '<' && !valueReadable(value))
            return false;
        if (!countSaved(savedAttributeBytes(savedDepth() + depth, element.size(), name.size(), savedSize)))
            return false;

        // Appended in a piece per reference and per run between them, each copying the text so
        // far: as written now, and as written by the next save.
        const std::uint64_t asWritten = (2 * references + 2) * value.size();
        const std::uint64_t asSaved = (2 * escaped + 2) * savedSize;
        tally.work += asWritten > asSaved ? asWritten : asSaved;
        if (tally.work > kMaxSettingsAttributeWork)
            return refuse(SettingsFileProblem::tooMuchWork);
        return true;
    }

private:
    bool countName() noexcept
    {
        return ++tally.names <= kMaxSettingsNames || refuse(SettingsFileProblem::tooManyNames);
    }

    bool countSaved(std::uint64_t bytes) noexcept
    {
        tally.savedBytes += bytes;
        return tally.savedBytes <= kMaxSettingsFileBytes || refuse(SettingsFileProblem::tooLargeOnceSaved);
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
                    // A reference may name a surrogate, which JUCE keeps; any character beyond
                    // ASCII reads alike to the look, so U+FFFD stands in for it.
                    appendUtf8(text, c);
                    i += length;
                }
            }
            SettingsWalk inner(tally, false);
            if (xmlNestingDepth(text, kMaxSettingsValueNesting, &inner) <= kMaxSettingsValueNesting)
                return true;
        }
        catch (const std::bad_alloc&)
        {
            return refuse(SettingsFileProblem::tooLarge);
        }
        return refuse(SettingsFileProblem::unreadableValue);
    }

    Tally& tally;
    // How much deeper than here a save writes what this walk reads.
    int savedDepth() const noexcept { return inFile ? 0 : 2; }

    const bool inFile;
    bool valInTag = false;   // the start tag being read has an attribute "val"
};

constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string_view withoutByteOrderMark(std::string_view bytes) noexcept
{
    return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
}
} // namespace

bool isBlankSettingsText(std::string_view bytes) noexcept
{
    return withoutByteOrderMark(bytes).find_first_not_of(kBlanks) == std::string_view::npos;
}

SettingsFileProblem settingsFileProblem(std::string_view bytes) noexcept
{
    if (bytes.size() > kMaxSettingsFileBytes)
        return SettingsFileProblem::tooLarge;
    if (isBlankSettingsText(bytes))
        return SettingsFileProblem::none;   // nothing JUCE could read
    const std::string_view text = withoutByteOrderMark(bytes);
    if (text[text.find_first_not_of(kBlanks)] != '<' || bytes.find('\0') != std::string_view::npos)
        return SettingsFileProblem::notXmlText;
    // The look refuses text that is not strict UTF-8 before its walk starts; only a refused file
    // is read again to say which it was.
    Tally tally;
    SettingsWalk walk(tally, true);
    if (xmlNestingDepth(bytes, kMaxReceivedNesting, &walk) > kMaxReceivedNesting)
        return tally.problem != SettingsFileProblem::none ? tally.problem
               : isStrictUtf8(bytes)                      ? SettingsFileProblem::unreadableXml
                                                          : SettingsFileProblem::notUtf8;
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
        case SettingsFileProblem::unreadable:
            return "it could not be read";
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
            return "a value in it that is read as XML again nests deeper than "
                   + std::to_string(kMaxSettingsValueNesting)
                   + " levels, or holds a document type, a broken tag or an '&' that starts no character reference";
        case SettingsFileProblem::textValue:
            return "a value in it holds text inside an element, which JUCE does not write back as it reads it";
        case SettingsFileProblem::tooLargeOnceSaved:
            return "JUCE would write it back larger than " + std::to_string(kMaxSettingsFileBytes >> 20) + " MiB";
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
