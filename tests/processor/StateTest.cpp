// The saved project state: a full round trip into a new processor with a
// byte-equal re-save, the attribute rules, bad data of every kind, and a
// seeded run of random and mutated blobs through setStateInformation.

#include "tests/processor/SlotTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

using nemro::slot_test::TempFolder;
using nemro::slot_test::TestProcessor;
using nemro::slot_test::restore;
using nemro::slot_test::savedXml;
using nemro::slot_test::stateOf;

// The single character 0x1F separates list entries inside one saved attribute, as the chat history
// checks below expect.
const juce::String kSep = juce::String::charToString(static_cast<juce::juce_wchar>(0x1F));

bool isUuidText(const juce::String& s)
{
    // Only the form is checked: 32 lowercase hex digits with no dashes. A restored id such as
    // "my-session" is accepted as it is and is never passed through this check.
    return s.length() == 32 && s.containsOnly("0123456789abcdef");
}

// A processor with something in every part of the state.
void fillProject(NemroAudioProcessor& p, const TempFolder& tmp)
{
    {
        // The project strings are written under genreLock.
        const juce::ScopedLock sl(p.genreLock);
        p.genre = "Melodic Techno";
        p.skillLevel = "Expert";
        // The empty middle entry and the XML-special characters <, & and " test both list
        // splitting and attribute escaping in the round trip.
        p.chatHistory = juce::StringArray { "user: why is it muddy?", "", "assistant: cut 250 Hz <a little> & \"check\"" };
        // Two entries that differ only in letter case must both survive.
        p.dismissedAdvice = juce::StringArray { "advice one", "Advice One" };
        p.baselineStem.clear();
        // Every third stem baseline is filled: indices 0, 3, … 30, which is 11 entries. The others
        // stay empty and are not saved.
        for (int i = 0; i < NemroAudioProcessor::kNumStems; ++i)
            p.baselineStem.add(i % 3 == 0 ? "baseline " + juce::String(i) : juce::String());
        p.baselineFullMix = "full mix baseline";
        p.baselineMaster = "master baseline";
    }
    // Overrides are set on the first and last stem slots only.
    p.stemTypeOverride[0] = "Kick";
    p.stemTypeOverride[31] = "Lead Vocal";

    ASSERT_TRUE(p.loadStemFile(2, tmp.wav("bass.wav", 2, 4800, 44100.0)));
    ASSERT_TRUE(p.loadStemFile(7, tmp.wav("pad.wav", 1, 2400)));
    ASSERT_TRUE(p.loadRefFile(1, tmp.wav("ref.wav", 2, 9600)));
    const juce::ScopedLock sl(p.refStemLock);
    p.stems[2].name = "Bass";
    p.stems[2].analysis = nemro::slot_test::measuredRecord(3.0f);
    p.stems[2].analyzed = true;
    p.stems[7].name = "Pad";   // loaded, not measured
    p.references[1].note = "sounds like the target";
    // A base of -50 gives the reference values distinct from the stem's record made with base 3.
    p.references[1].analysis = nemro::slot_test::measuredRecord(-50.0f);
    p.references[1].analyzed = true;
    p.references[1].bpm = 126.5f;
    p.references[1].key = "F# minor";
}

TEST(StateRoundTrip, EveryValueComesBackAndTheResaveIsByteEqual)
{
    TempFolder tmp;
    TestProcessor a;
    fillProject(*a, tmp);
    juce::MemoryBlock first;
    a->getStateInformation(first);
    // Saving gives the processor a session id in hex form if it had none.
    ASSERT_TRUE(isUuidText(a->sessionId));

    TestProcessor b;
    // A restore applies paths and measurements at once and decodes audio in the background. So
    // stem 2 is already measured but not yet loaded when checked straight after.
    restore(*b, first);
    {
        // Restored before any file is decoded again.
        const juce::ScopedLock sl(b->refStemLock);
        EXPECT_FALSE(b->stems[2].loaded);
        EXPECT_TRUE(b->stems[2].analyzed);
        EXPECT_EQ(b->references[1].path, a->references[1].path);
    }
    // Pumps the message loop until the background reload has been delivered, so the audio fields
    // below can be compared.
    ASSERT_TRUE(nemro::slot_test::waitForReload(*b));

    EXPECT_EQ(b->genre, "Melodic Techno");
    EXPECT_EQ(b->skillLevel, "Expert");
    EXPECT_EQ(b->sessionId, a->sessionId);
    EXPECT_EQ(b->chatHistory, a->chatHistory);
    EXPECT_EQ(b->chatHistory.size(), 3);
    EXPECT_EQ(b->dismissedAdvice, a->dismissedAdvice);
    EXPECT_EQ(b->baselineStem, a->baselineStem);
    EXPECT_EQ(b->baselineFullMix, a->baselineFullMix);
    EXPECT_EQ(b->baselineMaster, a->baselineMaster);
    for (int i = 0; i < NemroAudioProcessor::kNumStems; ++i)
        EXPECT_EQ(b->stemTypeOverride[i], a->stemTypeOverride[i]);

    {
        const juce::ScopedLock sl(b->refStemLock);
        for (int i = 0; i < NemroAudioProcessor::kNumStems; ++i)
        {
            SCOPED_TRACE(i);
            const auto& sa = a->stems[i];
            const auto& sb = b->stems[i];
            EXPECT_EQ(sb.path, sa.path);
            EXPECT_EQ(sb.loaded, sa.loaded);
            EXPECT_EQ(sb.analyzed, sa.analyzed);
            EXPECT_EQ(sb.sampleRate, sa.sampleRate);
            EXPECT_EQ(sb.buffer.getNumChannels(), sa.buffer.getNumChannels());
            EXPECT_EQ(sb.buffer.getNumSamples(), sa.buffer.getNumSamples());
            // Names are compared only for slots that have a path. Every slot's path, flags, rate
            // and buffer shape are compared regardless.
            if (sa.path.isNotEmpty())
            {
                EXPECT_EQ(sb.name, sa.name);
            }
        }
        nemro::slot_test::expectSavedValuesEqual(b->stems[2].analysis, a->stems[2].analysis);
        const auto& ra = a->references[1];
        const auto& rb = b->references[1];
        EXPECT_TRUE(rb.loaded);
        EXPECT_TRUE(rb.analyzed);
        EXPECT_EQ(rb.note, ra.note);
        EXPECT_EQ(rb.bpm, ra.bpm);
        EXPECT_EQ(rb.key, ra.key);
        EXPECT_EQ(rb.buffer.getNumSamples(), 9600);
        // Spectrum and snapshot are not part of the saved state, so a restored reference has
        // neither.
        EXPECT_FALSE(rb.hasSpectrum);
        EXPECT_FALSE(rb.hasSnapshot);
        nemro::slot_test::expectSavedValuesEqual(rb.analysis, ra.analysis);
        EXPECT_TRUE(b->references[0].path.isEmpty());
    }
    EXPECT_TRUE(b->getReloadProblems().empty());

    juce::MemoryBlock second;
    b->getStateInformation(second);
    // The bytes must match exactly, which also pins attribute order, number formatting and the
    // kept session id.
    EXPECT_EQ(first, second);
}

TEST(StateFormat, AttributesAndListsAsWritten)
{
    TempFolder tmp;
    TestProcessor p;
    // A processor never restored.
    auto fresh = savedXml(*p);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getTagName(), "NEMROState");
    // A never-restored processor saves five attributes.
    EXPECT_EQ(fresh->getNumAttributes(), 5);
    EXPECT_EQ(fresh->getStringAttribute("genre"), "Unknown");
    EXPECT_EQ(fresh->getStringAttribute("skillLevel"), "Beginner");
    EXPECT_TRUE(isUuidText(fresh->getStringAttribute("sessionId")));
    // A second save must repeat the same session id, so the id is made once and then kept.
    EXPECT_EQ(savedXml(*p)->getStringAttribute("sessionId"), fresh->getStringAttribute("sessionId"));

    fillProject(*p, tmp);
    const auto xml = savedXml(*p);
    EXPECT_EQ(xml->getAttributeName(0), "genre");
    // Attribute index 5 is the first stem baseline, so the saved order is fixed and the byte-equal
    // re-save depends on it.
    EXPECT_EQ(xml->getAttributeName(5), "baselineStem0");
    EXPECT_EQ(xml->getStringAttribute("chatHistory"),
              "user: why is it muddy?" + kSep + kSep + "assistant: cut 250 Hz <a little> & \"check\"");
    // Baseline 1 is empty (1 % 3 ≠ 0), so it is left out rather than written empty.
    EXPECT_FALSE(xml->hasAttribute("baselineStem1"));
    EXPECT_EQ(xml->getStringAttribute("stemTypeOverride31"), "Lead Vocal");
    // Reference slot 0 holds nothing, so none of its attributes are written.
    EXPECT_FALSE(xml->hasAttribute("refPath0"));
    EXPECT_TRUE(xml->hasAttribute("refBpm1"));
    // measuredRecord's mask 0x8000000000F0F0F1 is written as a signed 64-bit number: -2^63 +
    // 15790321 = -9223372036838985487.
    EXPECT_EQ(xml->getStringAttribute("refValidity1"), "-9223372036838985487");
    EXPECT_EQ(xml->getStringAttribute("stemSpecFrames2"), "321");
    // Stem 7 is loaded but not measured, so it carries flags but no measurement attributes.
    EXPECT_EQ(xml->getStringAttribute("stemLoaded7"), "1");
    EXPECT_EQ(xml->getStringAttribute("stemAnalyzed7"), "0");
    EXPECT_FALSE(xml->hasAttribute("stemLufsST7"));
    // 7 project attributes, 11 baselines, 2 overrides, 53 for the measured
    // reference, 54 for the measured stem and 5 for the unmeasured one.
    EXPECT_EQ(xml->getNumAttributes(), 7 + 11 + 2 + 53 + 54 + 5);
}

TEST(StateRestore, AttributeRulesOfTheRestore)
{
    TestProcessor p;
    {
        const juce::ScopedLock sl(p->genreLock);
        p->genre = "Techno";
        p->chatHistory.add("old");
        p->baselineFullMix = "old";
    }
    p->stemTypeOverride[4] = "old";

    // An empty element of another letter case: defaults everywhere, a new id.
    restore(*p, stateOf(juce::XmlElement("nemrostate")));
    EXPECT_EQ(p->genre, "Unknown");
    EXPECT_EQ(p->skillLevel, "Beginner");
    EXPECT_TRUE(isUuidText(p->sessionId));
    EXPECT_TRUE(p->chatHistory.isEmpty());
    EXPECT_TRUE(p->dismissedAdvice.isEmpty());
    EXPECT_TRUE(p->baselineFullMix.isEmpty());
    EXPECT_TRUE(p->baselineMaster.isEmpty());
    EXPECT_TRUE(p->stemTypeOverride[4].isEmpty());
    ASSERT_EQ(p->baselineStem.size(), 32);
    for (const auto& s : p->baselineStem)
        EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(p->isReloadingSlots());

    juce::XmlElement xml("NEMROState");
    // Two adjacent separators restore as an empty entry between "a" and "b".
    xml.setAttribute("chatHistory", "a" + kSep + kSep + "b");
    // An empty text restores as an empty list, not as a list with one empty entry.
    xml.setAttribute("dismissedAdvice", "");
    // The id is taken as written, even though it is not in the generated hex form.
    xml.setAttribute("sessionId", "my-session");
    restore(*p, stateOf(xml));
    EXPECT_EQ(p->chatHistory, (juce::StringArray { "a", "", "b" }));
    EXPECT_TRUE(p->dismissedAdvice.isEmpty());
    EXPECT_EQ(p->sessionId, "my-session");

    // A history of one empty entry is saved as an empty text and comes back empty.
    {
        const juce::ScopedLock sl(p->genreLock);
        // Joining a single empty entry gives the same empty text as no entries at all, so {""}
        // comes back as an empty list.
        p->chatHistory = juce::StringArray { "" };
    }
    auto saved = savedXml(*p);
    EXPECT_EQ(saved->getStringAttribute("chatHistory"), "");
    restore(*p, stateOf(*saved));
    EXPECT_TRUE(p->chatHistory.isEmpty());
}

// Slot 0 of each kind is absent from the state and keeps its a.wav audio. Slot 1 names a different
// file, so a.wav's audio, spectrum and snapshot must not stay with it.
TEST(StateRestore, SlotsKeepTheirAudioOnlyForTheSamePath)
{
    TempFolder tmp;
    const auto a = tmp.wav("a.wav", 2, 500);
    const auto b = tmp.wav("b.wav", 2, 700);
    TestProcessor p;
    ASSERT_TRUE(p->loadRefFile(0, a));
    ASSERT_TRUE(p->loadRefFile(1, a));
    ASSERT_TRUE(p->loadStemFile(0, a));
    ASSERT_TRUE(p->loadStemFile(1, a));
    {
        const juce::ScopedLock sl(p->refStemLock);
        p->references[1].hasSnapshot = true;
        p->references[1].hasSpectrum = true;
    }
    // Slot 0 of each kind is not named; slot 1 is named with another file,
    // which is gone, so its reload fails.
    juce::XmlElement xml("NEMROState");
    xml.setAttribute("refPath1", b.getFullPathName());
    xml.setAttribute("stemPath1", b.getFullPathName());
    // b.wav is deleted before the restore, so the background reload of slot 1 fails and leaves it
    // empty under b's path.
    ASSERT_TRUE(b.deleteFile());
    restore(*p, stateOf(xml));
    ASSERT_TRUE(nemro::slot_test::waitForReload(*p));

    const juce::ScopedLock sl(p->refStemLock);
    EXPECT_TRUE(p->references[0].loaded);
    EXPECT_EQ(p->references[0].path, a.getFullPathName());
    EXPECT_TRUE(p->stems[0].loaded);
    EXPECT_EQ(p->stems[0].buffer.getNumSamples(), 500);
    // The audio and the spectrum and snapshot of a.wav do not belong to b.wav.
    EXPECT_EQ(p->references[1].path, b.getFullPathName());
    EXPECT_FALSE(p->references[1].loaded);
    EXPECT_EQ(p->references[1].buffer.getNumSamples(), 0);
    EXPECT_FALSE(p->references[1].hasSnapshot);
    EXPECT_FALSE(p->references[1].hasSpectrum);
    EXPECT_FALSE(p->stems[1].loaded);
    EXPECT_EQ(p->stems[1].buffer.getNumSamples(), 0);
}

TEST(StateRestore, WrongValueTypesGiveZeroOrTheDefaultNeverGarbage)
{
    TempFolder tmp;
    TestProcessor p;
    const auto gone = tmp.file("gone.wav").getFullPathName();
    juce::XmlElement xml("NEMROState");
    // A path that does not exist makes the slot restorable without audio, so only the parsed
    // values are under test here.
    xml.setAttribute("refPath0", gone);
    xml.setAttribute("refBpm0", "abc");
    xml.setAttribute("refSpecFrames0", "abc");
    // The text "-1" reads as all 64 validity bits set.
    xml.setAttribute("refValidity0", "-1");
    xml.setAttribute("refLufsInt0", "nan");
    xml.setAttribute("refPeak0", "1e300");
    xml.setAttribute("refTruePeak0", "inf");
    // Text with trailing characters keeps its leading number, so "-12.5dB" gives -12.5.
    xml.setAttribute("refRms0", "-12.5dB");
    // The exponent overflows any double, so the default of -70 is used. "5e-99999" underflows and
    // gives 0.
    xml.setAttribute("refLufsMaxST0", "1e1000000047");
    xml.setAttribute("refCrest0", "5e-99999");
    // Slot 1 has no tempo attribute, so it counts as not measured and its loudness stays at the
    // default -70.
    xml.setAttribute("refPath1", gone);          // no refBpm1: not measured
    xml.setAttribute("refLufsInt1", "-8");
    xml.setAttribute("refPath2", "relative/path.wav");
    xml.setAttribute("stemPath3", gone);         // no stemName3
    xml.setAttribute("stemSr3", "-5");
    xml.setAttribute("stemLufsST3", "x");
    xml.setAttribute("stemAnalyzed3", "maybe");
    xml.setAttribute("stemSpecFrames3", "99999999999999");
    // A mask that is too large is clamped to INT64_MAX, just as the frame count is clamped to the
    // int maximum 2147483647.
    xml.setAttribute("stemValidity3", "99999999999999999999999");
    xml.setAttribute("stemPath4", gone);
    xml.setAttribute("stemSr4", "abc");
    // The analyzed flag alone is not enough: without the stem's loudness attribute the record is
    // not applied.
    xml.setAttribute("stemAnalyzed4", "1");      // no stemLufsST4: not applied
    restore(*p, stateOf(xml));

    {
        const juce::ScopedLock sl(p->refStemLock);
        const auto& r0 = p->references[0];
        EXPECT_TRUE(r0.analyzed);
        EXPECT_EQ(r0.bpm, 0.0f);
        EXPECT_EQ(r0.analysis.spectralFrames, 0);
        // All 64 bits as saved, but for the measurements whose values were refused.
        using VB = nemro::measurement_v2::MetricValidityBit;
        // All bits stay set except loudness, level and true peak, the measurements whose values
        // (nan, 1e300, inf) were refused.
        EXPECT_EQ(r0.analysis.validityMask,
                  ~std::uint64_t { 0 } & ~std::uint64_t { VB::ValidLoudness | VB::ValidLevel | VB::ValidTruePeak });
        EXPECT_EQ(r0.analysis.lufsIntegrated, -70.0f);
        EXPECT_EQ(r0.analysis.peakDb, -70.0f);
        EXPECT_EQ(r0.analysis.truePeakDb, -70.0f);
        EXPECT_EQ(r0.analysis.rmsDb, -12.5f);
        EXPECT_EQ(r0.analysis.lufsShortMax, -70.0f);     // beyond any double: the default
        EXPECT_EQ(r0.analysis.crestFactorDb, 0.0f);      // below any double: zero
        EXPECT_EQ(r0.analysis.noiseFloorDb, -96.0f);     // missing: default
        EXPECT_FALSE(p->references[1].analyzed);
        EXPECT_EQ(p->references[1].analysis.lufsIntegrated, -70.0f);
        EXPECT_EQ(p->references[2].path, "relative/path.wav");
        const auto& s3 = p->stems[3];
        EXPECT_TRUE(s3.name.isEmpty());
        // A negative or unreadable sample rate falls back to 44100.
        EXPECT_EQ(s3.sampleRate, 44100.0);
        EXPECT_EQ(s3.analysis.lufsMomentary, 0.0f);
        EXPECT_FALSE(s3.analyzed);                       // "maybe" is not a set flag
        EXPECT_EQ(s3.analysis.spectralFrames, 2147483647);
        EXPECT_EQ(s3.analysis.validityMask, static_cast<std::uint64_t>(INT64_MAX));
        EXPECT_FALSE(s3.loaded);
        EXPECT_EQ(p->stems[4].sampleRate, 44100.0);
        EXPECT_FALSE(p->stems[4].analyzed);
    }
    ASSERT_TRUE(nemro::slot_test::waitForReload(*p));
    const auto problems = p->getReloadProblems();
    // One problem per named path: references 0, 1 and 2, then stems 3 and 4. The third one is the
    // reference with the relative path.
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_TRUE(problems[2].reference);
    EXPECT_EQ(problems[2].slot, 2);
    EXPECT_TRUE(problems[2].reason.contains("not a full path name")) << problems[2].reason;
}

TEST(StateRestore, ValuesBeyondTheLimitsOfTheirQuantityAreRefusedLikeNonFiniteOnes)
{
    TempFolder tmp;
    TestProcessor p;
    using VB = nemro::measurement_v2::MetricValidityBit;
    juce::XmlElement xml("NEMROState");
    xml.setAttribute("refPath0", tmp.file("gone.wav").getFullPathName());
    // Validity starts with the low 20 bits set: 2^20 - 1.
    xml.setAttribute("refValidity0", juce::String(static_cast<juce::int64>((1u << 20) - 1u)));
    const struct
    {
        const char* attribute;
        const char* text;
    } saved[] = {
        { "refBpm0", "-1" },            // a negative tempo
        { "refLufsInt0", "1e23" },      // far above any loudness
        { "refPeak0", "40.5" },         // just above +40 dB
        { "refRms0", "-300" },          // below the floor: silence, floored
        { "refStereoCorr0", "1.5" },    // beyond +1
        { "refRes1Hz0", "-440" },       // a negative frequency
        { "refThd0", "250" },           // THD keeps its clamp
        { "refLra0", "7.5" },           // an ordinary value
    };
    for (const auto& a : saved)
        xml.setAttribute(a.attribute, a.text);
    restore(*p, stateOf(xml));

    const juce::ScopedLock sl(p->refStemLock);
    const auto& r = p->references[0];
    ASSERT_TRUE(r.analyzed);
    // A negative tempo is refused and becomes 0.
    EXPECT_EQ(r.bpm, 0.0f);
    EXPECT_EQ(r.analysis.lufsIntegrated, -70.0f);
    EXPECT_EQ(r.analysis.peakDb, -70.0f);
    // -300 is floored to -120 rather than refused. The level bit is cleared anyway, because the
    // peak of 40.5 was refused.
    EXPECT_EQ(r.analysis.rmsDb, -120.0f);
    // A correlation of 1.5 becomes 1.0 and clears the stereo bit. A negative frequency becomes 0
    // and clears the resonance bit.
    EXPECT_EQ(r.analysis.stereoCorrelation, 1.0f);
    EXPECT_EQ(r.analysis.resonance1Hz, 0.0f);
    // THD of 250 is clamped to 200 and its bit stays set.
    EXPECT_EQ(r.analysis.thdPercent, 200.0f);
    EXPECT_EQ(r.analysis.lra, 7.5f);
    const std::uint64_t refused = VB::ValidLoudness | VB::ValidLevel | VB::ValidStereo | VB::ValidResonance;
    // The expected mask is the starting 0xFFFFF with exactly the four refused bits cleared.
    EXPECT_EQ(r.analysis.validityMask, ((1u << 20) - 1u) & ~refused);
}

TEST(StateRestore, BadDataChangesNothingButAnEmptySessionId)
{
    TempFolder tmp;
    juce::MemoryBlock valid;
    {
        TestProcessor source;
        fillProject(*source, tmp);
        // The valid blob is saved from a processor that is destroyed at the end of this block, so
        // only the bytes are carried forward.
        source->getStateInformation(valid);
    }
    auto block = [](const void* data, size_t size) { return juce::MemoryBlock(data, size); };
    // Builds a blob with the valid blob's eight-byte layout: a 32-bit magic value, then a 32-bit
    // length that counts the terminating zero, then the text and its zero.
    auto withMagic = [](const std::string& text) {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out(b, false);
        out.writeInt(0x21324356);
        out.writeInt(static_cast<int>(text.size() + 1));
        out.write(text.c_str(), text.size() + 1);
        return b;
    };

    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;
    cases.emplace_back("empty", juce::MemoryBlock());
    // Eight bytes is the header alone. Nine adds one byte of text.
    cases.emplace_back("8 bytes", block(valid.getData(), 8));
    cases.emplace_back("9 bytes", block(valid.getData(), 9));
    cases.emplace_back("truncated", block(valid.getData(), valid.getSize() / 2));
    {
        std::mt19937 rng(7);
        juce::MemoryBlock garbage(4096);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = static_cast<char>(rng());
        cases.emplace_back("garbage", garbage);
        juce::MemoryBlock headed = garbage;
        std::memcpy(headed.getData(), valid.getData(), 8);
        // A valid header followed by random bytes.
        cases.emplace_back("garbage behind the header", headed);
    }
    cases.emplace_back("foreign root", stateOf(juce::XmlElement("OtherPluginState")));
    // A root tag that only begins with the right name must not be accepted.
    cases.emplace_back("root with a prefix", stateOf(juce::XmlElement("NEMROState2")));
    cases.emplace_back("not xml", withMagic("genre=Techno"));
    cases.emplace_back("invalid utf-8", withMagic("<NEMROState genre=\"x\"/>"));
    // Blob byte 21 is text byte 13, the 'e' after "g" in "genre". 0xC3 there begins a two-byte
    // UTF-8 sequence that the following 'n' cannot complete.
    static_cast<char*>(cases.back().second.getData())[21] = static_cast<char>(0xC3);
    {
        std::string deep;
        for (int i = 0; i < 200000; ++i)
            deep += "<NEMROState>";
        // 200000 nested root tags.
        cases.emplace_back("deep nesting", withMagic(deep));
    }
    // A few elements, but JUCE's parser expands this entity by recursion without end.
    cases.emplace_back("document type with an entity naming itself",
                       withMagic("<!DOCTYPE NEMROState [<!ENTITY e \"&xe;\">]><NEMROState genre=\"&e;\"/>"));
    {
        std::string many = "<NEMROState";
        for (int i = 0; i < 200000; ++i)
            many += " a" + std::to_string(i) + "=\"1\"";
        many += " genre=\"Trance\"/>";
        // The genre after 200000 other attributes must not be applied.
        cases.emplace_back("huge attribute count", withMagic(many));
    }
    {
        // 32 MiB of zeroed memory. The memset stops one byte short, so the text of 'x' characters
        // still ends in a zero.
        juce::MemoryBlock huge(32u << 20, true);
        std::memcpy(huge.getData(), valid.getData(), 8);
        std::memset(static_cast<char*>(huge.getData()) + 8, 'x', huge.getSize() - 9);
        cases.emplace_back("huge", huge);
    }
    {
        juce::MemoryBlock lying = stateOf(juce::XmlElement("NEMROState"));
        // The second 32-bit word is the declared length. It is set to 0x7fffffff, and the blob is
        // then cut by 3 bytes.
        static_cast<juce::uint32*>(lying.getData())[1] = 0x7fffffff;   // declares far more than is there
        lying.setSize(lying.getSize() - 3);
        cases.emplace_back("declared size too large and cut", lying);
    }

    for (const auto& [what, data] : cases)
    {
        SCOPED_TRACE(what);
        // Each case starts from a fresh processor, with a loaded reference and set project values
        // that the bad data must leave as they were.
        TestProcessor p;
        ASSERT_TRUE(p->loadRefFile(0, tmp.wav("keep.wav", 2, 100)));
        {
            const juce::ScopedLock sl(p->genreLock);
            p->genre = "Techno";
            p->chatHistory.add("kept");
        }
        p->stemTypeOverride[1] = "Snare";
        restore(*p, data);
        EXPECT_EQ(p->genre, "Techno");
        EXPECT_EQ(p->chatHistory, juce::StringArray { "kept" });
        EXPECT_EQ(p->stemTypeOverride[1], "Snare");
        // Whatever the case, the processor ends up with a hex session id, generated if the bad
        // restore found the id empty.
        EXPECT_TRUE(isUuidText(p->sessionId));
        // No bad blob may start a background reload or name a slot path.
        EXPECT_FALSE(p->isReloadingSlots());
        const juce::ScopedLock sl(p->refStemLock);
        EXPECT_TRUE(p->references[0].loaded);
        EXPECT_TRUE(p->references[1].path.isEmpty());
        EXPECT_TRUE(p->stems[2].path.isEmpty());
    }

    // A set session id survives bad data; null data with a size is refused too.
    TestProcessor p;
    p->sessionId = "abc";
    restore(*p, cases[0].second);
    // A null pointer with a nonzero size is refused as well.
    p->setStateInformation(nullptr, 1000);
    EXPECT_EQ(p->sessionId, "abc");
}

TEST(StateRestore, SeededRandomAndMutatedBlobsRestoreSafely)
{
    TempFolder tmp;
    juce::MemoryBlock valid;
    {
        TestProcessor source;
        fillProject(*source, tmp);
        source->getStateInformation(valid);
    }
    // A fixed seed makes any failing round repeatable.
    std::mt19937 rng(20261213);
    TestProcessor p;
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock blob;
        // One round in four is pure random bytes up to 511 long. The rest are the valid blob with
        // 1 to 16 mutations.
        const auto kind = rng() % 4;
        if (kind == 0)
        {
            blob.setSize(rng() % 512);
            for (size_t i = 0; i < blob.getSize(); ++i)
                blob[i] = static_cast<char>(rng());
        }
        else
        {
            blob = valid;
            const int flips = 1 + static_cast<int>(rng() % 16);
            for (int f = 0; f < flips; ++f)
            {
                const auto at = rng() % blob.getSize();
                switch (rng() % 4)
                {
                    case 0: blob[at] = static_cast<char>(rng()); break;
                    // Picks one of 12 characters that matter to XML or to the value parser, the
                    // list separator among them.
                    case 1: blob[at] = "<>\"&=/ 0-.e\x1f"[rng() % 12]; break;
                    case 2: blob[at] = static_cast<char>(blob[at] ^ (1 << (rng() % 8))); break;
                    // Cuts the blob at the chosen position, never below one byte. Later mutations
                    // in the same round index into the shorter blob.
                    default: blob.setSize(std::max<size_t>(at, 1)); break;
                }
            }
        }
        restore(*p, blob);
        // Every hundredth round pumps the message loop so that queued reload results are delivered
        // between restores.
        if (round % 100 == 0)
            nemro::slot_test::pumpMessages(1);
    }
    ASSERT_TRUE(nemro::slot_test::waitForReload(*p));

    // Whatever came in, the processor still saves a state it can read back.
    juce::MemoryBlock out;
    p->getStateInformation(out);
    TestProcessor q;
    restore(*q, out);
    ASSERT_TRUE(nemro::slot_test::waitForReload(*q));
    juce::MemoryBlock again;
    q->getStateInformation(again);
    // Compared as strings: after any sequence of inputs, the saved state must read back and
    // re-save to the same content.
    EXPECT_EQ(out.toString(), again.toString());
}

TEST(StateDismissedAdvice, EmptyIgnoredDuplicatesKeptOnceCaseMatters)
{
    TestProcessor p;
    // An empty entry is ignored.
    p->addDismissedAdviceEntry("");
    EXPECT_TRUE(p->dismissedAdvice.isEmpty());
    p->addDismissedAdviceEntry("Cut the mud");
    // An exact duplicate is added only once. A different letter case counts as a new entry.
    p->addDismissedAdviceEntry("Cut the mud");
    p->addDismissedAdviceEntry("cut the mud");
    EXPECT_EQ(p->dismissedAdvice, (juce::StringArray { "Cut the mud", "cut the mud" }));
}

} // namespace
