// The project state saved with the host project: one "NEMROState" element
// with attributes only, in the byte form of copyXmlToBinary. The audio is
// never saved: a restore puts the saved paths and measured values into the
// slots and reloads the files on a background thread.

#include "processor/PluginProcessor.h"

#include "engine/measurement/FigureLimits.h"
#include "engine/platform/SavedStateText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{

using nemro::slots::ReloadJob;

// Joins chat history and dismissed advice into one attribute each, and readList splits on the same
// character, so an entry that itself contains this character comes back as two entries after a
// restore.
const juce::String kListSeparator = juce::String::charToString(static_cast<juce::juce_wchar>(0x1F));

// How a table row is written and read: Real goes through the row's field pointer and limits, Int
// always means spectralFrames and Int64 always means validityMask, whatever the row.
enum class Encoding
{
    Real,
    Int,
    Int64
};

using namespace nemro::measurement_v2;
using VB = MetricValidityBit;

// One measured value of a slot. The slot index is appended to the key by key(), so row
// "refLufsInt" for reference slot 2 becomes attribute "refLufsInt2" and "stemLufsInt" for stem 2
// becomes "stemLufsInt2".
struct ValueRow
{
    const char* refKey;
    const char* stemKey;
    Encoding encoding;
    float* (*field)(AudioAnalysis&);   // Real rows only
    FigureLimits limits;               // Real rows only: a value beyond them is refused
    std::uint64_t validity;            // the bit a refused value clears
};

// A capture-less lambda converts to the plain function pointer `field` expects; it returns the
// address of one member of the record it is given, so writeValues reads through it and readValues
// writes through it with the same table.
#define NEMRO_FIELD(expr) [](AudioAnalysis& a) -> float* { return &(a.expr); }

// The measured values a slot carries in the state, in the order written.
const ValueRow kValueTable[] = {
    { "refLufsST", "stemLufsST", Encoding::Real, NEMRO_FIELD(lufsMomentary), kLevelDbLimits, VB::ValidLoudness },
    { "refLufsInt", "stemLufsInt", Encoding::Real, NEMRO_FIELD(lufsIntegrated), kLevelDbLimits, VB::ValidLoudness },
    { "refLufsMaxST", "stemLufsMaxST", Encoding::Real, NEMRO_FIELD(lufsShortMax), kLevelDbLimits, VB::ValidLoudness },
    { "refLufsMinST", "stemLufsMinST", Encoding::Real, NEMRO_FIELD(lufsShortMin), kLevelDbLimits, VB::ValidLoudness },
    { "refPeak", "stemPeak", Encoding::Real, NEMRO_FIELD(peakDb), kLevelDbLimits, VB::ValidLevel },
    { "refTruePeak", "stemTruePeak", Encoding::Real, NEMRO_FIELD(truePeakDb), kLevelDbLimits, VB::ValidTruePeak },
    { "refRms", "stemRms", Encoding::Real, NEMRO_FIELD(rmsDb), kLevelDbLimits, VB::ValidLevel },
    { "refLra", "stemLra", Encoding::Real, NEMRO_FIELD(lra), kLoudnessRangeLimits, VB::ValidLra },
    { "refDynRange", "stemDynRange", Encoding::Real, NEMRO_FIELD(dynamicRangeDb), kCrestDbLimits, VB::ValidDynamics },
    { "refCrest", "stemCrest", Encoding::Real, NEMRO_FIELD(crestFactorDb), kCrestDbLimits, VB::ValidDynamics },
    { "refTransRatio", "stemTransRatio", Encoding::Real, NEMRO_FIELD(transientRatio), kDbSpanLimits, VB::ValidTransient },
    { "refStereoCorr", "stemStereoCorr", Encoding::Real, NEMRO_FIELD(stereoCorrelation), kCorrelationLimits, VB::ValidStereo },
    { "refStereoW", "stemStereoW", Encoding::Real, NEMRO_FIELD(stereoWidth), kStereoWidthLimits, VB::ValidStereo },
    { "refLrImb", "stemLrImb", Encoding::Real, NEMRO_FIELD(lrImbalanceDb), kDbSpanLimits, VB::ValidStereo },
    { "refMonoFold", "stemMonoFold", Encoding::Real, NEMRO_FIELD(monoFoldLossDb), kDbSpanLimits, VB::ValidStereo },
    { "refDcOff", "stemDcOff", Encoding::Real, NEMRO_FIELD(dcOffset), kDcOffsetLimits, VB::ValidLevel },
    { "refSpecSlope", "stemSpecSlope", Encoding::Real, NEMRO_FIELD(spectralSlope), kDbSpanLimits, VB::ValidSpectralSlope },
    { "refCorrSub", "stemCorrSub", Encoding::Real, NEMRO_FIELD(bandCorrelation[0]), kCorrelationLimits, VB::ValidPerBandCorrelation },
    { "refCorrBass", "stemCorrBass", Encoding::Real, NEMRO_FIELD(bandCorrelation[1]), kCorrelationLimits, VB::ValidPerBandCorrelation },
    { "refCorrMid", "stemCorrMid", Encoding::Real, NEMRO_FIELD(bandCorrelation[2]), kCorrelationLimits, VB::ValidPerBandCorrelation },
    { "refCorrHigh", "stemCorrHigh", Encoding::Real, NEMRO_FIELD(bandCorrelation[3]), kCorrelationLimits, VB::ValidPerBandCorrelation },
    { "refThd", "stemThd", Encoding::Real, NEMRO_FIELD(thdPercent), kThdPercentLimits, VB::ValidThd },
    { "refOddEven", "stemOddEven", Encoding::Real, NEMRO_FIELD(oddEvenRatio), kOpenRatioLimits, VB::ValidThd },
    { "refSibilance", "stemSibilance", Encoding::Real, NEMRO_FIELD(sibilanceRatio), kOpenRatioLimits, VB::ValidSibilance },
    { "refNoiseFloor", "stemNoiseFloor", Encoding::Real, NEMRO_FIELD(noiseFloorDb), kLevelDbLimits, VB::ValidNoiseFloor },
    { "refRes1Hz", "stemRes1Hz", Encoding::Real, NEMRO_FIELD(resonance1Hz), kFrequencyHzLimits, VB::ValidResonance },
    { "refRes1Db", "stemRes1Db", Encoding::Real, NEMRO_FIELD(resonance1Db), kDbSpanLimits, VB::ValidResonance },
    { "refRes2Hz", "stemRes2Hz", Encoding::Real, NEMRO_FIELD(resonance2Hz), kFrequencyHzLimits, VB::ValidResonance2 },
    { "refRes2Db", "stemRes2Db", Encoding::Real, NEMRO_FIELD(resonance2Db), kDbSpanLimits, VB::ValidResonance2 },
    { "refShortRange", "stemShortRange", Encoding::Real, NEMRO_FIELD(shortTermRange), kLoudnessRangeLimits, VB::ValidLra },
    { "refPitchHz", "stemPitchHz", Encoding::Real, NEMRO_FIELD(pitchHz), kFrequencyHzLimits, VB::ValidPitch },
    { "refPitchStab", "stemPitchStab", Encoding::Real, NEMRO_FIELD(pitchStabilityCents), kCentsLimits, VB::ValidPitch },
    { "refBSub", "stemBSub", Encoding::Real, NEMRO_FIELD(bandShare[0]), kUnitRatioLimits, VB::ValidBands },
    { "refBMud", "stemBMud", Encoding::Real, NEMRO_FIELD(bandShare[1]), kUnitRatioLimits, VB::ValidBands },
    { "refBBox", "stemBBox", Encoding::Real, NEMRO_FIELD(bandShare[2]), kUnitRatioLimits, VB::ValidBands },
    { "refBMid", "stemBMid", Encoding::Real, NEMRO_FIELD(bandShare[3]), kUnitRatioLimits, VB::ValidBands },
    { "refBPres", "stemBPres", Encoding::Real, NEMRO_FIELD(bandShare[4]), kUnitRatioLimits, VB::ValidBands },
    { "refBHar", "stemBHar", Encoding::Real, NEMRO_FIELD(bandShare[5]), kUnitRatioLimits, VB::ValidBands },
    { "refBAir", "stemBAir", Encoding::Real, NEMRO_FIELD(bandShare[6]), kUnitRatioLimits, VB::ValidBands },
    { "refDbSub", "stemDbSub", Encoding::Real, NEMRO_FIELD(bandDb[0]), kLevelDbLimits, VB::ValidBands },
    { "refDbMud", "stemDbMud", Encoding::Real, NEMRO_FIELD(bandDb[1]), kLevelDbLimits, VB::ValidBands },
    { "refDbBox", "stemDbBox", Encoding::Real, NEMRO_FIELD(bandDb[2]), kLevelDbLimits, VB::ValidBands },
    { "refDbMid", "stemDbMid", Encoding::Real, NEMRO_FIELD(bandDb[3]), kLevelDbLimits, VB::ValidBands },
    { "refDbPres", "stemDbPres", Encoding::Real, NEMRO_FIELD(bandDb[4]), kLevelDbLimits, VB::ValidBands },
    { "refDbHar", "stemDbHar", Encoding::Real, NEMRO_FIELD(bandDb[5]), kLevelDbLimits, VB::ValidBands },
    { "refDbAir", "stemDbAir", Encoding::Real, NEMRO_FIELD(bandDb[6]), kLevelDbLimits, VB::ValidBands },
    { "refAnalysisDur", "stemAnalysisDur", Encoding::Real, NEMRO_FIELD(analysisDurationSec), kSecondsLimits, 0 },
    { "refSpecFrames", "stemSpecFrames", Encoding::Int, nullptr, {}, 0 },
    { "refValidity", "stemValidity", Encoding::Int64, nullptr, {}, 0 },
};

#undef NEMRO_FIELD

// Plain concatenation with no separator: key("stemPath", 12) gives "stemPath12". Every per-slot
// attribute, including baselineStem and stemTypeOverride, is named this way.
juce::String key(const char* name, int index)
{
    return juce::String(name) + juce::String(index);
}

// Writes every table row for one slot, in table order. Real rows become double attributes; the
// mask goes out as decimal text.
void writeValues(juce::XmlElement& xml, const AudioAnalysis& source, bool reference, int index)
{
    // A copy, because the row accessors take a non-const record.
    AudioAnalysis a = source;
    for (const auto& row : kValueTable)
    {
        const auto name = key(reference ? row.refKey : row.stemKey, index);
        switch (row.encoding)
        {
            case Encoding::Real:
                xml.setAttribute(name, static_cast<double>(*row.field(a)));
                break;
            case Encoding::Int:
                xml.setAttribute(name, static_cast<int>(a.spectralFrames));
                break;
            case Encoding::Int64:
                // Through text so all 64 bits survive. The signed cast makes a mask with its top
                // bit set negative, e.g. bits 0x8000000000000001 are written as
                // "-9223372036854775807"; readInteger reads that back and the unsigned cast in
                // readValues restores the same bits.
                xml.setAttribute(name, juce::String(static_cast<juce::int64>(a.validityMask)));
                break;
        }
    }
}

// A number as JUCE reads it. JUCE's reader keeps the exponent in an int, so
// an exponent of more than four digits is settled here first: too large for
// any double (infinite) or too small (zero).
double parseReal(const juce::String& text)
{
    // Only the first 'e' or 'E' is looked at. After an optional sign and leading zeros, the
    // significant exponent digits are counted: "1e00300" has 3 and goes to JUCE unchanged,
    // "1e99999" has 5 and gives infinity, "1e-99999" gives 0.
    const int e = text.indexOfAnyOf("eE");
    if (e >= 0)
    {
        int i = e + 1;
        const bool negative = text[i] == '-';
        if (text[i] == '-' || text[i] == '+')
            ++i;
        while (text[i] == '0')
            ++i;
        int digits = 0;
        while (juce::CharacterFunctions::isDigit(text[i + digits]))
            ++digits;
        // The mantissa's sign is ignored here, so "-1e99999" also gives +infinity; readReal
        // refuses it either way because it is not finite.
        if (digits > 4)
            return negative ? 0.0 : std::numeric_limits<double>::infinity();
    }
    // JUCE gives 0 for text that is no number.
    return text.getDoubleValue();
}

// A real attribute as a float: text that is no number gives 0; a value its quantity cannot
// take (not finite, even as a float, or beyond the limits) is refused and gives the default.
// `refused` tells which of the two happened.
float readReal(const juce::XmlElement& xml, const juce::String& name, float fallback, const FigureLimits& limits,
               bool* refused = nullptr)
{
    // Reset first so a caller never sees a stale true from an earlier row.
    if (refused != nullptr)
        *refused = false;
    // A missing attribute gives the fallback without counting as refused, so its validity bit is
    // left as the saved mask says.
    if (!xml.hasAttribute(name))
        return fallback;
    const double value = parseReal(xml.getStringAttribute(name));
    auto narrowed = static_cast<float>(value);
    // The double is checked for finiteness and the narrowed float is what acceptFigure judges, so
    // a value like 1e300, finite as a double but infinite as a float, is judged as that float.
    if (std::isfinite(value) && acceptFigure(narrowed, limits))
        return narrowed;
    if (refused != nullptr)
        *refused = true;
    return fallback;
}

// Decimal integers through strtoll, which saturates instead of overflowing.
long long readInteger(const juce::XmlElement& xml, const juce::String& name)
{
    // A missing attribute reads as "0"; text with no leading digits also gives 0, and out-of-range
    // text saturates at LLONG_MAX or LLONG_MIN.
    const auto text = xml.getStringAttribute(name, "0");
    errno = 0;
    return std::strtoll(text.toRawUTF8(), nullptr, 10);
}

// Fills `target` from one slot's attributes, taking each Real row's fallback from a
// default-constructed record and collecting the validity bits of refused values.
void readValues(const juce::XmlElement& xml, AudioAnalysis& target, bool reference, int index)
{
    AudioAnalysis defaults;
    std::uint64_t refusedBits = 0;
    for (const auto& row : kValueTable)
    {
        const auto name = key(reference ? row.refKey : row.stemKey, index);
        switch (row.encoding)
        {
            case Encoding::Real:
            {
                bool refused = false;
                *row.field(target) = readReal(xml, name, *row.field(defaults), row.limits, &refused);
                if (refused)
                    refusedBits |= row.validity;
                break;
            }
            case Encoding::Int:
                // Clamped so a saturated value such as LLONG_MAX becomes INT_MAX rather than
                // wrapping when narrowed to 32 bits.
                target.spectralFrames = static_cast<std::int32_t>(
                    std::clamp<long long>(readInteger(xml, name), INT_MIN, INT_MAX));
                break;
            case Encoding::Int64:
                // The mask row is the table's last, so this assignment happens after every Real
                // row; the refused bits must therefore be cleared after the loop, or this line
                // would restore them. A missing mask reads as 0, and "-1" sets all bits.
                target.validityMask = static_cast<std::uint64_t>(readInteger(xml, name));
                break;
        }
    }
    // A refused value is not a measurement: its default must not pass for one.
    target.validityMask &= ~refusedBits;
}

// Cleared first so entries from the previous state never survive a restore; an empty attribute
// leaves an empty list. The empty quote set keeps quote characters in an entry from being treated
// specially.
void readList(const juce::XmlElement& xml, const char* name, juce::StringArray& list)
{
    list.clear();
    const auto text = xml.getStringAttribute(name);
    if (text.isNotEmpty())
        list.addTokens(text, kListSeparator, "");
}

// The element of a saved state, or nothing when the data cannot be one. The bytes pass the
// check both plug-ins share (nesting, attribute count, a complete element, UTF-8) before
// JUCE's parser sees them.
std::unique_ptr<juce::XmlElement> decodeState(const void* data, int sizeInBytes)
{
    // The shared byte check runs before JUCE's parser; after parsing, the tag is compared ignoring
    // case and an element with more attributes than kMaxStateAttributes is rejected too.
    if (!nemro::platform::savedStateText(data, sizeInBytes))
        return {};
    auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("NEMROState")
        || xml->getNumAttributes() > nemro::platform::kMaxStateAttributes)
        return {};
    return xml;
}

// A stem's sample rate as saved; anything that cannot be a rate gives 44100.
double readSampleRate(const juce::XmlElement& xml, const juce::String& name)
{
    if (!xml.hasAttribute(name))
        return 44100.0;
    const double rate = parseReal(xml.getStringAttribute(name));
    return std::isfinite(rate) && rate >= 1.0 && rate <= 10000000.0 ? rate : 44100.0;
}

} // namespace

// Project texts are written under genreLock and slots under refStemLock, one after the other and
// never nested, keeping refStemLock alone as the header's lock order requires.
void NemroAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::XmlElement xml("NEMROState");
    {
        const juce::ScopedLock sl(genreLock);
        // The session id is created lazily, so the first save gives a project its id and later
        // saves repeat it.
        if (sessionId.isEmpty())
            sessionId = juce::Uuid().toString();

        xml.setAttribute("genre", genre);
        xml.setAttribute("skillLevel", skillLevel);
        xml.setAttribute("sessionId", sessionId);
        xml.setAttribute("chatHistory", chatHistory.joinIntoString(kListSeparator));
        xml.setAttribute("dismissedAdvice", dismissedAdvice.joinIntoString(kListSeparator));
        // Only non-empty baselines are written; a restore reads every missing one back as an empty
        // string.
        for (int i = 0; i < juce::jmin(kNumStems, baselineStem.size()); ++i)
            if (baselineStem[i].isNotEmpty())
                xml.setAttribute(key("baselineStem", i), baselineStem[i]);
        if (baselineFullMix.isNotEmpty())
            xml.setAttribute("baselineFullMix", baselineFullMix);
        if (baselineMaster.isNotEmpty())
            xml.setAttribute("baselineMaster", baselineMaster);
        // Empty overrides are omitted; a restore reads them back as empty.
        for (int i = 0; i < kNumStems; ++i)
            if (stemTypeOverride[i].isNotEmpty())
                xml.setAttribute(key("stemTypeOverride", i), stemTypeOverride[i]);
    }
    {
        const juce::ScopedLock sl(refStemLock);
        for (int i = 0; i < kNumReferences; ++i)
        {
            const auto& r = references[i];
            // A slot without a path is skipped entirely, and setStateInformation likewise skips a
            // missing path, so a restore leaves that slot as it already is.
            if (r.path.isEmpty())
                continue;
            xml.setAttribute(key("refPath", i), r.path);
            xml.setAttribute(key("refNote", i), r.note);
            // Bpm, key and values go out only for a measured reference; setStateInformation treats
            // the presence of refBpm as the sign that they exist.
            if (r.analyzed)
            {
                xml.setAttribute(key("refBpm", i), static_cast<double>(r.bpm));
                xml.setAttribute(key("refKey", i), r.key);
                writeValues(xml, r.analysis, true, i);
            }
        }
        for (int i = 0; i < kNumStems; ++i)
        {
            const auto& s = stems[i];
            if (s.path.isEmpty())
                continue;
            xml.setAttribute(key("stemPath", i), s.path);
            xml.setAttribute(key("stemName", i), s.name);
            xml.setAttribute(key("stemLoaded", i), s.loaded ? 1 : 0);
            xml.setAttribute(key("stemSr", i), s.sampleRate);
            xml.setAttribute(key("stemAnalyzed", i), s.analyzed ? 1 : 0);
            // The first table row, stemLufsST, is then present, and setStateInformation uses it as
            // the sign that stem values were saved.
            if (s.analyzed)
                writeValues(xml, s.analysis, false, i);
        }
    }
    // Stored in the binary form that getXmlFromBinary in decodeState reads back.
    copyXmlToBinary(xml, destData);
}

// Data that cannot be decoded changes nothing except making sure a session id exists. Otherwise
// project texts are replaced (missing ones take their defaults), slots named in the state take
// their saved path and values, and their files are queued for a background reload.
void NemroAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = decodeState(data, sizeInBytes);
    if (xml == nullptr)
    {
        const juce::ScopedLock sl(genreLock);
        if (sessionId.isEmpty())
            sessionId = juce::Uuid().toString();
        return;
    }

    {
        const juce::ScopedLock sl(genreLock);
        genre = xml->getStringAttribute("genre", "Unknown");
        skillLevel = xml->getStringAttribute("skillLevel", "Beginner");

        sessionId = xml->getStringAttribute("sessionId");
        if (sessionId.isEmpty())
            sessionId = juce::Uuid().toString();
        readList(*xml, "chatHistory", chatHistory);
        readList(*xml, "dismissedAdvice", dismissedAdvice);

        // Rebuilt to exactly kNumStems entries, one per stem, empty where nothing was saved.
        baselineStem.clear();
        for (int i = 0; i < kNumStems; ++i)
            baselineStem.add(xml->getStringAttribute(key("baselineStem", i)));
        baselineFullMix = xml->getStringAttribute("baselineFullMix");
        baselineMaster = xml->getStringAttribute("baselineMaster");

        for (int i = 0; i < kNumStems; ++i)
            stemTypeOverride[i] = xml->getStringAttribute(key("stemTypeOverride", i));
    }
    // Called after genreLock is released so the audio thread gets the restored genre and skill.
    refreshAudioTexts();

    std::vector<ReloadJob> jobs;
    // Buffers moved out under refStemLock land here and are destroyed at the clear() below, after
    // the lock is released, so freeing large audio never happens while other threads wait on the
    // slots.
    std::vector<juce::AudioBuffer<float>> released;   // freed after the lock is let go
    {
        const juce::ScopedLock sl(refStemLock);
        for (int i = 0; i < kNumReferences; ++i)
        {
            const auto path = xml->getStringAttribute(key("refPath", i));
            if (path.isEmpty())
                continue;
            auto& r = references[i];
            // Raised even when the path is unchanged, so a stem or reference measurement started
            // on the current audio is not stored over the restored values.
            ++r.loadToken;   // a measurement still running on the slot's earlier audio is not stored
            // A changed path drops the audio and its derived spectrum and snapshot flags; the same
            // path keeps the loaded audio.
            if (r.path != path)
            {
                // Audio and measurements of another file do not belong to this path.
                released.push_back(std::move(r.buffer));
                r.buffer.setSize(0, 0);
                r.loaded = false;
                r.hasSpectrum = false;
                r.hasSnapshot = false;
            }
            r.path = path;
            r.note = xml->getStringAttribute(key("refNote", i));
            // A refused tempo falls back to 0, with no validity bit to clear.
            if (xml->hasAttribute(key("refBpm", i)))
            {
                r.bpm = readReal(*xml, key("refBpm", i), 0.0f, kTempoBpmLimits);
                r.key = xml->getStringAttribute(key("refKey", i));
                readValues(*xml, r.analysis, true, i);
                r.analyzed = true;
            }
            // Every named reference is queued, even one whose audio is already loaded.
            jobs.push_back({ true, i, path });
        }
        for (int i = 0; i < kNumStems; ++i)
        {
            const auto path = xml->getStringAttribute(key("stemPath", i));
            if (path.isEmpty())
                continue;
            auto& s = stems[i];
            ++s.loadToken;
            if (s.path != path)
            {
                released.push_back(std::move(s.buffer));
                s.buffer.setSize(0, 0);
                s.loaded = false;
            }
            s.path = path;
            s.name = xml->getStringAttribute(key("stemName", i));
            if (!s.loaded)   // loaded audio of the same file keeps its own rate
                s.sampleRate = readSampleRate(*xml, key("stemSr", i));
            // stemAnalyzed is read only when values were saved and defaults to false.
            if (xml->hasAttribute(key("stemLufsST", i)))
            {
                readValues(*xml, s.analysis, false, i);
                s.analyzed = xml->getBoolAttribute(key("stemAnalyzed", i), false);
            }
            // As with references, every stem that has a path is queued for reload.
            jobs.push_back({ false, i, path });
        }
    }
    // The audio of the replaced files is freed here, outside refStemLock.
    released.clear();

    // Started outside refStemLock; the jobs may be empty when the state names no file.
    startSlotReload(std::move(jobs));
}

void NemroAudioProcessor::addDismissedAdviceEntry(const juce::String& entry)
{
    // Checked before locking, so an empty entry never reaches the list or the saved state.
    if (entry.isEmpty())
        return;
    const juce::ScopedLock sl(genreLock);
    // The comparison is case-sensitive, so "Cut 200 Hz" and "cut 200 hz" are both kept.
    if (dismissedAdvice.contains(entry, false))
        return;
    dismissedAdvice.add(entry);
}
