// The look at a received document's nesting before any parser sees it: JSON as nlohmann's and
// JUCE's parsers read it, XML as JUCE's parser would build it, and the texts it cannot vouch
// for; and the settings files' look built on it.

#include "engine/platform/NestingDepth.h"
#include "engine/platform/SettingsFileText.h"
#include "RepeatedText.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::platform;

using nemro::test::nested;
using nemro::test::repeated;

TEST(NestingDepth, JsonCountsArraysAndObjectsOutsideStrings)
{
    struct Case
    {
        const char* what;
        std::string text;
        int depth;
    };
    const Case cases[] = {
        { "no container", "\"[[[\"", 0 },
        { "flat", R"({"a":1,"b":[1,2],"c":{}})", 2 },
        { "brackets inside strings", R"({"a":"[[{{","b":'[[{{'})", 1 },
        { "escaped quotes stay inside", R"(["\"[[[", '\'{{{'])", 1 },
        { "a double quote inside single quotes", "['\"', [[[]]]]", 4 },   // JUCE's parser reads '"' as a string
        { "a single quote inside double quotes", R"(["'", [[[]]]])", 4 },
        { "closers first give no credit", "]]]]" + nested("[", "]", 3), 3 },
        { "at the limit", nested("[", "]", kMaxReceivedNesting), kMaxReceivedNesting },
        { "one past", nested("{\"a\":", "}", kMaxReceivedNesting + 1, "1"), kMaxReceivedNesting + 1 },
        { "100,000 levels", nested("[", "]", 100000), kMaxReceivedNesting + 1 },
        { "200 KB never closed", repeated("[", 200 << 10), kMaxReceivedNesting + 1 },
        { "string never closed hides the rest", "[\"" + repeated("[", 1000), 1 },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(jsonNestingDepth(c.text), c.depth) << c.what;
        EXPECT_EQ(jsonNestedWithin(c.text), c.depth <= kMaxReceivedNesting) << c.what;
    }
    EXPECT_EQ(jsonNestingDepth(nested("[", "]", 5), 3), 4);   // the count stops past the limit given
}

TEST(NestingDepth, XmlCountsElementsAsJucesParserBuildsThem)
{
    const int refused = kMaxReceivedNesting + 1;
    const std::string settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                 "  <VALUE name=\"colour_scheme\" val=\"2\"/>\n  <VALUE name='x' val=\"a &gt; b\"/>\n"
                                 "</PROPERTIES>\n";
    struct Case
    {
        const char* what;
        std::string text;
        int depth;
    };
    const Case cases[] = {
        { "settings as JUCE writes them", settings, 1 },
        { "a UTF-8 byte-order mark", "\xEF\xBB\xBF" + settings, 1 },
        { "a value holding an element", "<P><V name=\"a\"><X><Y/></X></V></P>", 3 },
        { "tags inside values, comments, CDATA and instructions",
          "<?pi <c>?><a b=\"<c><c>\" d='/>'><!-- <c><c> --><![CDATA[<c><c>]]></a><?pi <c>?>", 1 },
        // JUCE's reader loops for good on an instruction followed by text inside an element.
        { "an instruction inside an element", "<a><?pi?>text</a>", refused },
        { "blanks around = and before />", "<a b = \"1\"\n/>", 0 },
        { "at the limit", nested("<a>", "</a>", kMaxReceivedNesting), kMaxReceivedNesting },
        { "one past", nested("<a x=\"1\">", "</a>", kMaxReceivedNesting + 1), refused },
        { "100,000 levels", nested("<a>", "</a>", 100000), refused },
        { "closers first give no credit", "</a></a></a>" + nested("<a>", "</a>", 3), 3 },
        { "the text ends at a zero byte", std::string("<a>\0", 4) + repeated("<a>", 1000), 1 },
        { "a value never closed runs to the end", "<a><b c=\"" + repeated("<a>", 1000), 1 },
        // JUCE expands a document type's entities by recursion, also into elements.
        { "a document type", "<!DOCTYPE a [<!ENTITY e \"&xe;\">]><a b=\"&e;\"/>", refused },
        { "a document type inside", "<a><!DOCTYPE a></a>", refused },
        // After a broken tag JUCE reads on outside it: a quote there is no value.
        { "a quote that is not a value", "<a b=\"1\" \"" + repeated("<a>", 1000), refused },
        { "a name character JUCE may not take", "<a \xE2\x86\x92=\"" + repeated("<a>", 1000), refused },
        { "a value without quotes", "<a b=1>", refused },
        { "an attribute without a value", "<a b>", refused },
        { "no name after <", "< a>", refused },
        // JUCE's reader decodes the longer forms, which are no markup to a look at bytes.
        { "100,000 levels of '<' and '>' in two bytes", nemro::test::nestedInTwoByteAngles(100000), refused },
        { "a quote in two bytes that ends a value", "<a b=\"\xC0\xA2>" + repeated("<a>", 1000) + "\"/>", refused },
        { "a lone continuation byte BC", "<a>\xBC" "a>", refused },
        { "a surrogate", "<a>\xED\xA0\x80</a>", refused },
        { "UTF-16 little-endian", std::string("\xFF\xFE<\0a\0>\0", 8), refused },
        { "UTF-16 big-endian", std::string("\xFE\xFF\0<\0a\0>", 8), refused },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(xmlNestingDepth(c.text), c.depth) << c.what;
        EXPECT_EQ(xmlNestedWithin(c.text), c.depth <= kMaxReceivedNesting) << c.what;
    }
}

// JUCE's reader takes an entity name it does not know up to the next ';', wherever that lies,
// and parses it in element content as markup; a malformed numeric one makes it step over the
// character after it. Only the references it reads safely pass.
TEST(NestingDepth, XmlTakesOnlyTheReferencesJucesReaderReadsSafely)
{
    const int refused = kMaxReceivedNesting + 1;
    const std::string deep = nested("<a>", "</a>", 1000);
    struct Case
    {
        const char* what;
        std::string text;
        int depth;
    };
    const Case cases[] = {
        { "the named ones in any case and numeric ones",
          "<a b=\"&amp;&LT;&Gt;&quot;&apos;&#60;&#x3c;&#X3C;&#000000000060;&#x0010FFFF;\">&lt;&#1114111;&AMP;</a>", 1 },
        { "an entity name that is a comment's start, in content", "<P>&<!--;" + deep + "--></P>", refused },
        { "an entity name that is an instruction's start, in content", "<P>&<?;" + deep + "?></P>", refused },
        { "an entity name past the closing quote", "<P x=\"&y\" z=';\">" + deep + "'/></P>", refused },
        { "an ampersand alone", "<a>fish & chips</a>", refused },
        { "an ampersand alone in a value", "<a b=\"fish & chips\"/>", refused },
        { "a named one JUCE does not know", "<a>&nbsp;</a>", refused },
        { "a named one without its ';'", "<a>&amp</a>", refused },
        { "no digits", "<a b=\"&#;&#x;\"/>", refused },
        // JUCE steps over the quote after "&#x" and reads on in the value: P holds the levels.
        { "a hex reference without its ';' before the quote", "<P a=\"&#x\" b=\">" + deep + "\"/>", refused },
        { "a letter among decimal digits", "<a>&#6a;</a>", refused },
        { "13 decimal digits", "<a>&#0000000000060;</a>", refused },
        { "9 hex digits", "<a>&#x00000003c;</a>", refused },
        { "the character 0", "<a>&#0;</a>", refused },
        { "beyond U+10FFFF", "<a>&#x110000;</a>", refused },
        { "an ampersand at the end of the text", "<a>&", refused },
        { "inside comments, CDATA and instructions it is no reference", "<?pi &?><a><!-- & --><![CDATA[&]]></a>", 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmlNestingDepth(c.text), c.depth) << c.what;

    char32_t character = 0;
    EXPECT_EQ(xmlReferenceLength("&#x10FFFF;...", character), 10u);
    EXPECT_EQ(character, U'\U0010FFFF');
    EXPECT_EQ(xmlReferenceLength("&Apos;", character), 6u);
    EXPECT_EQ(character, U'\'');
}

namespace
{
std::string settingsWith(const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

std::string value(const std::string& name, const std::string& text)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + text + "\"/>\n";
}
} // namespace

// A settings file JUCE's PropertiesFile must not read: too large, not XML text (its binary
// forms), not strict UTF-8, refused by the nesting look, a value that JUCE parses as XML again
// and the same look refuses, too many names for JUCE's name pool, values that would keep JUCE's
// reader copying for minutes or its device manager parsing a channel mask, or one that a save
// would write back in a form refused here.
TEST(SettingsFileText, RefusesWhatJucesPropertiesFileMustNotRead)
{
    using P = SettingsFileProblem;
    const std::string written = settingsWith(
        value("filterState", "VC2!/wIAADxORU1ST1N0YXRlIGdlbnJlPSJQb3AiLz4A+/=")
        + "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system &amp; more\"/>\n"
          "  </VALUE>\n"
        + value("lastStateFile", "/home/&#1055;&#1072;/Tom &amp; Jerry &lt;1&gt;.xml") + value("shouldMuteInput", "1"));
    const std::string deepValue = nested("<a>", "</a>", kMaxSettingsValueNesting + 1);
    const std::string deepEscaped = nested("&lt;a&gt;", "&lt;/a&gt;", kMaxSettingsValueNesting + 1);
    const std::string manyNames = repeated("<V val=\"1\"/>", kMaxSettingsNames / 2);
    const auto audioSetup = [](const std::string& attributes) {
        return settingsWith("<VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\" " + attributes
                            + "/>\n  </VALUE>\n");
    };
    const std::string longestMask = std::string(kMaxAudioSetupValueBytes, '1');
    const auto ofSize = [](std::size_t bytes) {
        return settingsWith(value("filterState", std::string(bytes - settingsWith(value("filterState", "")).size(), 'A')));
    };
    const std::string atSizeLimit = ofSize(kMaxSettingsFileBytes);
    ASSERT_EQ(atSizeLimit.size(), kMaxSettingsFileBytes);
    const auto wrappedOnEveryAttribute = [](std::size_t name) {
        return settingsWith("<VALUE name=\"x\">" + nemro::test::elementWrappedOnEveryAttribute(name) + "</VALUE>");
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        P problem;
    };
    const Case cases[] = {
        { "settings as JUCE writes them", written, P::none },
        { "after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + written, P::none },
        { "empty", "", P::none },
        { "blank", " \n\t", P::none },
        // The nesting look's own shapes, through an entity name.
        { "an entity name that starts a comment, in content",
          settingsWith("<VALUE name=\"x\">&<!--;" + nested("<a>", "</a>", 1000) + "--></VALUE>"), P::unreadableXml },
        { "an entity name past the closing quote",
          settingsWith("<VALUE name=\"x\" a=\"&y\" b=';\">" + nested("<a>", "</a>", 1000) + "'/>"), P::unreadableXml },
        // Values JUCE parses again: the audio set-up when the Standalone window starts, every
        // value when the settings are saved.
        // A save writes a value that is XML back as an element two levels down.
        { "a value at the limit", settingsWith(value("audioSetup", nested("<a>", "</a>", kMaxSettingsValueNesting))), P::none },
        { "a value one past", settingsWith(value("audioSetup", deepValue)), P::unreadableValue },
        { "a value at the file's own limit", settingsWith(value("x", nested("<a>", "</a>", kMaxReceivedNesting))),
          P::unreadableValue },
        { "a value element at the file's own limit",
          settingsWith("<VALUE name=\"x\">" + nested("<a>", "</a>", kMaxReceivedNesting - 2) + "</VALUE>"), P::none },
        { "a value one past, in references", settingsWith(value("audioSetup", deepEscaped)), P::unreadableValue },
        { "a value after blanks", settingsWith(value("colour_scheme", " \t&#10;" + deepEscaped)), P::unreadableValue },
        { "60,000 levels", settingsWith(value("audioSetup", nested("<a>", "</a>", 60000))), P::unreadableValue },
        { "60,000 levels in references", settingsWith(value("audioSetup", nested("&lt;a&gt;", "&lt;/a&gt;", 60000))),
          P::unreadableValue },
        { "an entity name in a value", settingsWith(value("audioSetup", "&lt;a&gt;&amp;&lt;!--;&lt;/a&gt;")), P::unreadableValue },
        { "a value that does not start with < is no document", settingsWith(value("x", "1 &lt; 2 &amp; " + deepEscaped)),
          P::none },
        // Only a value element's own attributes are read again: one inside a value stays text,
        // as it is where a save writes that value, as an element.
        { "an attribute inside a value read again", settingsWith(value("x", "&lt;a b=&quot;&lt;P;&quot;/&gt;")), P::none },
        { "the same value as a save writes it", settingsWith("<VALUE name=\"x\"><a b=\"&lt;P;\"/></VALUE>"), P::none },
        { "a value's own attribute other than val", settingsWith("<VALUE name=\"x\" v=\"&lt;P;\"/>"), P::unreadableValue },
        // JUCE takes text in a value element for the value in its written form, which a save
        // writes as an attribute, escaped once more; it writes a value held as an element out
        // on one line, and fails on an element after text inside it.
        { "text in a value element", settingsWith("<VALUE name=\"x\">" + repeated("&amp;", 5000) + "</VALUE>"), P::textValue },
        { "an element after text inside a value", settingsWith("<VALUE name=\"x\"><a>t<b><c/></b></a></VALUE>"),
          P::textValue },
        { "a reference or CDATA inside a value", settingsWith("<VALUE name=\"x\"><a><b>&#65;</b><![CDATA[]]></a></VALUE>"),
          P::textValue },
        { "text in a value read again", settingsWith(value("x", "&lt;a&gt;t&lt;/a&gt;")), P::textValue },
        { "blanks between a value's elements, and text outside the values",
          settingsWith("t<VALUE name=\"x\">\n  <a>\n    <b/>\n  </a>\n</VALUE>t\n"), P::none },
        // The Standalone window's device manager reads a channel mask at a cost that grows with
        // the square of its digits; every value of the audio set-up is held to a real device's.
        { "a channel mask at the limit", audioSetup("audioDeviceInChans=\"" + longestMask + "\""), P::none },
        { "a channel mask one digit longer", audioSetup("audioDeviceInChans=\"1" + longestMask + "\""), P::longAudioSetup },
        { "2,000,000 digits", audioSetup("audioDeviceOutChans=\"" + std::string(2000000, '1') + "\""), P::longAudioSetup },
        { "a long device name in a value read again, in lower case",
          settingsWith(value("audioSetup", "&lt;devicesetup audioOutputDeviceName=&quot;" + longestMask + "1&quot;/&gt;")),
          P::longAudioSetup },
        { "a long MIDI input name",
          settingsWith("<VALUE name=\"audioSetup\"><DEVICESETUP><MIDIINPUT name=\"" + longestMask + "1\"/></DEVICESETUP></VALUE>"),
          P::longAudioSetup },
        { "a long value of another element", settingsWith(value("x", "&lt;D a=&quot;" + longestMask + "1&quot;/&gt;")), P::none },
        // JUCE first reads the first 8 KiB alone, for the outermost element's name, from a copy
        // cut there.
        { "a long comment first", "<!--" + std::string(8192, '-') + "-->" + written, P::rootTooFar },
        { "a long outermost start tag", "<PROPERTIES a=\"" + std::string(8192, 'a') + "\"></PROPERTIES>", P::rootTooFar },
        { "no element in more than 8 KiB", std::string(8192, ' ') + "<!-- -->", P::rootTooFar },
        { "the start tag ends at 8 KiB", "<PROPERTIES a=\"" + std::string(8192 - 17, 'a') + "\">" + std::string(9, ' ')
                                             + "</PROPERTIES>", P::none },
        // Not XML text.
        { "JUCE's compressed form", std::string("CPRP\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 14), P::notXmlText },
        { "JUCE's binary form", std::string("PROP\x01\x00\x00\x00", 8), P::notXmlText },
        { "a zero byte inside", settingsWith(std::string("<V a=\"1\"/>\0", 11) + deepValue), P::notXmlText },
        { "UTF-16", std::string("\xFF\xFE<\0P\0>\0", 8), P::notXmlText },
        { "text", "colour_scheme=2", P::notXmlText },
        { "a character cut short", settingsWith(value("x", "\xE2\x86")), P::notUtf8 },
        { "'<' and '>' in two bytes, 100,000 levels",
          settingsWith("<VALUE name=\"x\">" + nemro::test::nestedInTwoByteAngles(100000) + "</VALUE>"),
          P::notUtf8 },
        { "a surrogate", settingsWith(value("x", "\xED\xA0\x80")), P::notUtf8 },
        // Bounds.
        { "one byte more", std::string(kMaxSettingsFileBytes + 1, ' '), P::tooLarge },
        // A save writes line ends as CR LF, indents and wraps: the file it writes is held to the
        // same size.
        { "at the size limit", atSizeLimit, P::tooLargeOnceSaved },
        { "what a save writes back within it", ofSize(kMaxSettingsFileBytes - 1024), P::none },
        { "a long name wrapped on every attribute", wrappedOnEveryAttribute(20000), P::none },
        { "one a save writes back past the size limit", wrappedOnEveryAttribute(40000), P::tooLargeOnceSaved },
        { "names at the limit", settingsWith(manyNames.substr(12)), P::none },
        { "one name more", settingsWith(manyNames), P::tooManyNames },
        // A save gives every value element a "val".
        { "value elements without one count it", settingsWith(repeated("<V a=\"1\"/>", kMaxSettingsNames / 3 + 1)),
          P::tooManyNames },
        { "a long value with references", settingsWith(value("x", std::string(1 << 20, 'x') + repeated("&lt;", 256))),
          P::tooMuchWork },
        { "a long value JUCE would write again in references",
          settingsWith("<VALUE name=\"audioSetup\"><D a=\"" + repeated("\xD1\x8F", 1 << 19) + "\"/></VALUE>"), P::tooMuchWork },
        { "a value JUCE writes again at the bound's edge", settingsWith(value("x", repeated("\xC3\xA9", 4000))), P::none },
        { "one it writes again past the bound", settingsWith(value("x", repeated("\xC3\xA9", 5000))), P::tooMuchWork },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(settingsFileProblem(c.bytes), c.problem) << c.what;
        EXPECT_EQ(describeSettingsFileProblem(c.problem).empty(), c.problem == P::none) << c.what;
    }
}
