// The look at a received document's nesting before any parser sees it: JSON as nlohmann's and
// JUCE's parsers read it, XML as JUCE's parser would build it, and the texts it cannot vouch
// for.

#include "engine/platform/NestingDepth.h"

#include <gtest/gtest.h>

#include <string>

using namespace nemro::platform;

namespace
{
std::string copiesOf(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

std::string nested(const std::string& open, const std::string& close, int levels, const std::string& core = "")
{
    return copiesOf(open, levels) + core + copiesOf(close, levels);
}
} // namespace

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
        { "200 KB never closed", copiesOf("[", 200 << 10), kMaxReceivedNesting + 1 },
        { "string never closed hides the rest", "[\"" + copiesOf("[", 1000), 1 },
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
          "<a b=\"<c><c>\" d='/>'><!-- <c><c> --><![CDATA[<c><c>]]><?pi <c>?></a>", 1 },
        { "blanks around = and before />", "<a b = \"1\"\n/>", 0 },
        { "at the limit", nested("<a>", "</a>", kMaxReceivedNesting), kMaxReceivedNesting },
        { "one past", nested("<a x=\"1\">", "</a>", kMaxReceivedNesting + 1), refused },
        { "100,000 levels", nested("<a>", "</a>", 100000), refused },
        { "closers first give no credit", "</a></a></a>" + nested("<a>", "</a>", 3), 3 },
        { "the text ends at a zero byte", std::string("<a>\0", 4) + copiesOf("<a>", 1000), 1 },
        { "a value never closed runs to the end", "<a><b c=\"" + copiesOf("<a>", 1000), 1 },
        // JUCE expands a document type's entities by recursion, also into elements.
        { "a document type", "<!DOCTYPE a [<!ENTITY e \"&xe;\">]><a b=\"&e;\"/>", refused },
        { "a document type inside", "<a><!DOCTYPE a></a>", refused },
        // After a broken tag JUCE reads on outside it: a quote there is no value.
        { "a quote that is not a value", "<a b=\"1\" \"" + copiesOf("<a>", 1000), refused },
        { "a name character JUCE may not take", "<a \xE2\x86\x92=\"" + copiesOf("<a>", 1000), refused },
        { "a value without quotes", "<a b=1>", refused },
        { "an attribute without a value", "<a b>", refused },
        { "no name after <", "< a>", refused },
        { "UTF-16 little-endian", std::string("\xFF\xFE<\0a\0>\0", 8), refused },
        { "UTF-16 big-endian", std::string("\xFE\xFF\0<\0a\0>", 8), refused },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(xmlNestingDepth(c.text), c.depth) << c.what;
        EXPECT_EQ(xmlNestedWithin(c.text), c.depth <= kMaxReceivedNesting) << c.what;
    }
}
