// Hostile saved states handed to the built plug-ins through the real LV2 and VST3 state calls,
// the way a host restores a corrupted or crafted project. None may take the host down: each is
// refused (the plug-in keeps the state it had) or restored as a saved state of its own would be.
//
// JUCE's hosting wraps what it hands over: a VST3 component state travels base64-encoded in
// a "VST3PluginState" element, an LV2 state as the plug-in's state string inside a Turtle
// document. The cases below are put inside those wrappers, so the plug-in's own wrapper code
// sees exactly the hostile bytes.

#include "HostedPlugin.h"
#include "RepeatedText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using nemro::test::repeated;

namespace
{
struct Subject
{
    HostedBundle where;
    const char* tag;         // the plug-in's state element
    const char* attribute;   // an attribute that shows which state it holds
};

inline void PrintTo (const Subject& subject, std::ostream* os)
{
    PrintTo (subject.where, os);
}

bool isLv2 (const Subject& s)
{
    return juce::String (s.where.format) == "LV2";
}

juce::MemoryBlock juceBlock (const std::string& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (xml.size()));
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    return block;
}

juce::MemoryBlock ownState (const Subject& s, const juce::String& value)
{
    juce::XmlElement xml (s.tag);
    xml.setAttribute (s.attribute, value);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

class HostileState : public ::testing::TestWithParam<Subject>
{
protected:
    void SetUp() override
    {
        formats.addDefaultFormats();
        juce::String error;
        plugin = loadHostedPlugin (GetParam().where, formats, error);
        ASSERT_NE (plugin, nullptr) << error;
        juce::MemoryBlock initial;
        plugin->getStateInformation (initial);
        lv2Document = initial.toString();
    }

    /** The LV2 Turtle document with the plug-in's state string replaced. */
    juce::MemoryBlock lv2WithString (const juce::String& text) const
    {
        const auto start = lv2Document.indexOf (":StateString> \"") + 15;
        const auto end = lv2Document.indexOf (start, "\"");
        const auto document = lv2Document.substring (0, start) + text + lv2Document.substring (end);
        return { document.toRawUTF8(), document.getNumBytesAsUTF8() };
    }

    /** Hands the plug-in `bytes` as its own state, through the format's real state call. */
    void handOver (const juce::MemoryBlock& bytes)
    {
        if (isLv2 (GetParam()))
        {
            const auto wrapped = lv2WithString (bytes.toBase64Encoding());
            plugin->setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
            return;
        }
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (state, wrapped);
        plugin->setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
    }

    void handOverLv2String (const juce::String& text)
    {
        const auto wrapped = lv2WithString (text);
        plugin->setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
    }

    /** The plug-in's own state element, as it saves it now. */
    std::unique_ptr<juce::XmlElement> savedElement()
    {
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        juce::MemoryBlock own;
        if (isLv2 (GetParam()))
        {
            const auto text = saved.toString();
            const auto start = text.indexOf (":StateString> \"") + 15;
            own.fromBase64Encoding (text.substring (start, text.indexOf (start, "\"")));
        }
        else if (auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize())))
        {
            if (auto* component = xml->getChildByName ("IComponent"))
                own.fromBase64Encoding (component->getAllSubText());
        }
        return juce::AudioProcessor::getXmlFromBinary (own.getData(), static_cast<int> (own.getSize()));
    }

    juce::String shown()
    {
        const auto xml = savedElement();
        return xml != nullptr ? xml->getStringAttribute (GetParam().attribute) : juce::String ("<no state>");
    }

    void damagedOrCraftedStatesAreRefused();
    void hugeAttributesAndOutOfRangeNumbersFollowTheirRules();
    void theFormatsOwnWrappingIsCheckedFirst();

    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::String lv2Document;
};
} // namespace

void HostileState::damagedOrCraftedStatesAreRefused()
{
    const Subject& s = GetParam();
    const std::string tag = s.tag;
    handOver (ownState (s, "Kept"));
    ASSERT_EQ (shown(), "Kept") << "a state of its own is restored";

    const auto other = ownState (s, "Other");
    std::string manyAttributes = "<" + tag;
    for (int i = 0; i < 200000; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"1\"";
    manyAttributes += " " + std::string (s.attribute) + "=\"Many\"/>";
    juce::MemoryBlock garbage (4096);
    std::mt19937 random (18);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char> (random());
    juce::MemoryBlock otherMagic (other);
    otherMagic[0] = 'X';

    const std::string levels = nemro::test::nestedInTwoByteAngles (100000);
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        { "deep nesting", juceBlock (repeated ("<" + tag + ">", 100000)) },
        { "deep nesting in two-byte '<' and '>'", juceBlock ("<" + tag + ">" + levels + "</" + tag + ">") },
        // JUCE's UTF-8 reader decodes C0 A2 to '"'.
        { "a two-byte quote ending a value early", juceBlock ("<" + tag + " " + s.attribute + "=\"Many\xC0\xA2>" + levels + "\"/>") },
        { "huge attribute count", juceBlock (manyAttributes) },
        { "truncated", juce::MemoryBlock (other.getData(), other.getSize() / 2) },
        { "declared length beyond the data", [&] { auto b = other; b.setSize (b.getSize() - 4); static_cast<juce::uint32*> (b.getData())[1] = 0x7fffffff; return b; }() },
        { "another magic word", otherMagic },
        { "garbage", garbage },
        { "empty", juce::MemoryBlock() },
    };
    for (const auto& [what, bytes] : cases)
    {
        handOver (bytes);
        EXPECT_EQ (shown(), "Kept") << what;
    }
}

void HostileState::hugeAttributesAndOutOfRangeNumbersFollowTheirRules()
{
    const Subject& s = GetParam();
    const juce::String huge = juce::String::repeatedString ("x", 1 << 20);
    handOver (ownState (s, huge));
    if (juce::String (s.tag) == "NEMROReaderState")
        EXPECT_EQ (shown(), juce::String::repeatedString ("x", 63)) << "a channel name is cut to 63 characters";
    else
        EXPECT_EQ (shown(), huge) << "the genre is restored as saved";

    juce::XmlElement xml (s.tag);
    xml.setAttribute (s.attribute, "Numbers");
    xml.setAttribute ("slot", "99999999999999999999");
    xml.setAttribute ("refPath0", "/nonexistent/nemro-hostile-state.wav");
    xml.setAttribute ("refBpm0", "-1");
    xml.setAttribute ("refLufsInt0", "1e23");
    xml.setAttribute ("refPeak0", "-1e400");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    handOver (block);
    const auto saved = savedElement();
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute (s.attribute), "Numbers");
    if (juce::String (s.tag) == "NEMROReaderState")
    {
        EXPECT_LT (saved->getIntAttribute ("slot"), 32) << "a slot beyond the 32 moves nothing";
    }
    else
    {
        EXPECT_EQ (saved->getDoubleAttribute ("refBpm0", 99.0), 0.0) << "a negative tempo is refused";
        EXPECT_EQ (saved->getDoubleAttribute ("refLufsInt0", 99.0), -70.0) << "so is a loudness of 1e23";
        EXPECT_EQ (saved->getDoubleAttribute ("refPeak0", 99.0), -70.0);
    }
}

void HostileState::theFormatsOwnWrappingIsCheckedFirst()
{
    const Subject& s = GetParam();
    handOver (ownState (s, "Kept"));
    ASSERT_EQ (shown(), "Kept");

    if (isLv2 (s))
    {
        // The state string's length prefix: these made JUCE's decoder throw through the host.
        for (const char* text : { "-1.AAAA", "4294967295.", "2147483647.AAAA", "99999999999999999999.AAAA",
                                  "12", ".AAAA", "", "3.\xC3" })
        {
            handOverLv2String (text);
            EXPECT_EQ (shown(), "Kept") << text;
        }
        handOverLv2String (ownState (s, "Other").toBase64Encoding());
        EXPECT_EQ (shown(), "Other");
        return;
    }

    // The private block JUCE's VST3 wrapper keeps behind the plug-in's state: its 64-bit size
    // sent the wrapper reading far outside the data.
    const auto withTrailer = [] (const juce::MemoryBlock& state, const juce::MemoryBlock& privateBlock,
                                 juce::int64 declaredSize) {
        juce::MemoryOutputStream out;
        out.write (state.getData(), state.getSize());
        out.writeInt64 (0);
        out.write (privateBlock.getData(), privateBlock.getSize());
        out.writeInt64 (declaredSize);
        out << "JUCEPrivateData";
        return out.getMemoryBlock();
    };
    const auto other = ownState (s, "Other");
    juce::MemoryBlock junk (64);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = static_cast<char> (0xA5 ^ i);
    for (const juce::int64 size : { std::numeric_limits<juce::int64>::max(), juce::int64 { -16 }, juce::int64 { 1 } << 40,
                                    static_cast<juce::int64> (other.getSize() + 100) })
    {
        handOver (withTrailer (other, junk, size));
        EXPECT_EQ (shown(), "Kept") << size;
    }
    juce::MemoryOutputStream bare;
    bare.writeInt64 (0);
    bare << "JUCEPrivateData";
    handOver (bare.getMemoryBlock());
    EXPECT_EQ (shown(), "Kept");

    // A private block of the right size but not one JUCE writes is ignored; the state is read.
    handOver (withTrailer (other, junk, static_cast<juce::int64> (junk.getSize())));
    EXPECT_EQ (shown(), "Other");

    // A state the wrapper wrote itself, private block included, comes back whole.
    handOver (ownState (s, "Kept"));
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    handOver (ownState (s, "Other"));
    plugin->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (shown(), "Kept");
}

TEST_P (HostileState, NoneTakesTheHostDownEachIsRefusedOrRestoredByItsRules)
{
    {
        SCOPED_TRACE ("damaged or crafted states");
        damagedOrCraftedStatesAreRefused();
    }
    {
        SCOPED_TRACE ("huge attributes and out-of-range numbers");
        hugeAttributesAndOutOfRangeNumbersFollowTheirRules();
    }
    {
        SCOPED_TRACE ("the format's own wrapping");
        theFormatsOwnWrappingIsCheckedFirst();
    }
}

INSTANTIATE_TEST_SUITE_P (
    BuiltBundles,
    HostileState,
    ::testing::Values (
        Subject { { "VST3", NEMRO_ARTEFACTS_NEMRO "/VST3/NEMRO.vst3", nullptr }, "NEMROState", "genre" },
        Subject { { "LV2", "https://nemro.audio/plugins/nemro", NEMRO_ARTEFACTS_NEMRO "/LV2" }, "NEMROState", "genre" },
        Subject { { "VST3", NEMRO_ARTEFACTS_READER "/VST3/NEMRO_Reader.vst3", nullptr }, "NEMROReaderState", "name" },
        Subject { { "LV2", "https://nemro.audio/plugins/nemro-reader", NEMRO_ARTEFACTS_READER "/LV2" }, "NEMROReaderState", "name" }),
    [] (const ::testing::TestParamInfo<Subject>& p) {
        return std::string (p.param.where.format) + "_" + (std::string (p.param.tag) == "NEMROState" ? "NEMRO" : "Reader");
    });
