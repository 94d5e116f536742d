/*
 * Fills one measurement box from the live processor for the product orchestrator: the master
 * realtime record, the master ERB bands and level pair, each active Reader slot, the masking and
 * buildup events with the genre envelope, and each reference slot. A section that cannot be read
 * consistently adds a refusal sentence in place of a value. Every write into the box is gated by
 * refuseIfSealed with the step's name. The smaller queries (capture generation and id, chip names,
 * loaded references) read the same live sources and keep nothing between calls.
 */
#include "processor/ProductDataSourceV2.h"

#include "engine/platform/SafeFile.h"
#include "engine/product/BoxFilling.h"
#include "engine/product/chain/ChainTrace.h"
#include "processor/GenreEnvelope.h"
#include "processor/PluginProcessor.h"
#include "reader/plugin/UserFolder.h"

#include <array>

namespace nemro::product
{
namespace
{
namespace mv2 = nemro::measurement_v2;
using nemro::box_v2::MeasurementBoxV2;

// The probe is on only when the variable is exactly "1", and it is checked afresh on every fill.
bool d1ProbeOn()
{
    return juce::SystemStats::getEnvironmentVariable("NEMRO_D1_PROBE", {}) == "1";
}

std::string fillTime()
{
    // The `true` argument asks JUCE for the form with divider characters.
    return juce::Time::getCurrentTime().toISO8601(true).toStdString();
}

void appendProbeRow(const std::string& row)
{
    // The file is looked up on every row, so a deleted folder or file is recreated with its header
    // before the append.
    const juce::File file = ProductDataSourceV2::probeD1File();
    // A file that cannot be written loses the row; the fill goes on.
    nemro::platform::appendFileSafely(file.getFullPathName().toStdString(), row, d1ProbeHeader());
}

std::string utf8(const juce::String& text)
{
    return text.toStdString();
}
} // namespace

ProductDataSourceV2::ProductDataSourceV2(NemroAudioProcessor& owner)
    : processor(owner), adapter(GenreTolerances::get())
{
}

std::uint32_t ProductDataSourceV2::captureGeneration() const
{
    return processor.captureGeneration.load();
}

// A torn read of the live record gives 0, not a cached id.
std::uint64_t ProductDataSourceV2::captureId() const
{
    mv2::RealtimeSnapshot record;
    return processor.readLiveSnapshot(record) ? record.source_capture_id : 0;
}

juce::File ProductDataSourceV2::probeD1File()
{
    const juce::File file = nemro::reader::userNemroFolder().getChildFile(kD1ProbeFileName);
    file.getParentDirectory().createDirectory();
    // The header is written only when no file exists, so earlier rows survive.
    if (!file.existsAsFile())
        nemro::platform::replaceFileSafely(file.getFullPathName().toStdString(), d1ProbeHeader());
    return file;
}

void ProductDataSourceV2::observeBox(const MeasurementBoxV2& box, int chip)
{
    nemro::product::observeBox(box, chip);
}

void ProductDataSourceV2::fillBox(MeasurementBoxV2& box, std::vector<std::string>& refusals) const
{
    // 1. The capture now being measured stamps the relationships and the master's spectrum;
    //    the master and the chips carry the generations their producers reported.
    const std::uint32_t generation = captureGeneration();

    // 2-5. The live master record.
    mv2::RealtimeSnapshot record;
    const bool probe = d1ProbeOn();
    // On a torn read the master is left as it was, and the probe still logs a torn row.
    if (!processor.readLiveSnapshot(record))
    {
        refusals.push_back(kMasterTornSentence);
        if (probe)
            appendProbeRow(d1TornRow(fillTime()));
    }
    else
    {
        if (probe)
            appendProbeRow(d1ProbeRow(fillTime(), record));
        // Like every ingest step below, this writes only when refuseIfSealed returns false.
        if (!box.refuseIfSealed("ingestMasterRealtime"))
            fillMasterFromRealtime(box.master, record);
        observeMasterProducer(record);
        observeBox(box, 0);
    }

    // 6-8. The master's spectrum and level pair.
    NemroAudioProcessor::MasterErbBands bands;
    const bool bandsRead = processor.readMasterErbBands(bands);
    if (!bandsRead)
        refusals.push_back(kMasterErbTornSentence);
    else if (!bands.computed)
        refusals.push_back(kMasterErbSentence);
    // This is a second, separate read of the live record, possibly a later one than the master's.
    // If it is torn, levelValid stays false and activeRms stays 0.
    mv2::RealtimeSnapshot levelRecord;
    bool levelValid = false;
    float activeRms = 0.0f;
    if (processor.readLiveSnapshot(levelRecord))
    {
        levelValid = levelRecord.validity[mv2::validityByteIndex(mv2::validityBitIndex(mv2::ValidLevel))] != 0;
        activeRms = levelRecord.active_rms_db;
    }
    if (!box.refuseIfSealed("ingestMasterErb"))
        writeMasterErb(box, generation, bandsRead && bands.computed ? bands.bandDb.data() : nullptr, levelValid,
                       activeRms);

    // 9-10. The Readers' slots.
    const ChannelIntake& intake = processor.channelIntake;
    int slotsRead = 0;
    for (int slot = 0; slot < nemro::reader::kNumSlots; ++slot)
    {
        const int chip = slot + 1;
        if (!intake.isReaderActive(slot))
            continue;   // stale, free or unmapped: passed over without a word
        nemro::reader::ChannelSnapshot snapshot;
        std::uint32_t sequence = 0;
        // A torn copy refuses only this chip; the loop goes on to the other slots.
        if (!intake.readSlotCopy(slot, snapshot, &sequence))
        {
            refusals.push_back(chipTornSentence(chip));
            continue;
        }
        observeTransportRead(snapshot, chip, sequence);

        ChipFreshness freshness;
        nemro::reader::SlotLiveWords words;
        if (intake.readSlotWords(slot, words))
        {
            // Two clock readings go to chipFreshness. When the live words cannot be read, the
            // freshness stays default-constructed.
            const double now1 = intake.now();
            const double now2 = intake.now();
            freshness = chipFreshness(words, now1, now2);
        }
        const std::string name = intake.publishedName(slot);

        if (!box.refuseIfSealed("ingestReaderWire"))
        {
            fillChipFromWire(box.chips[static_cast<std::size_t>(slot)], snapshot, slot, name, freshness,
                             box.identity);
            box.chip_ingested[static_cast<std::size_t>(slot)] = true;
        }
        observeBox(box, chip);
        ++slotsRead;
    }
    // This sentence appears only when no active slot gave a consistent copy.
    if (slotsRead == 0)
        refusals.push_back(kNoReaderSentence);

    // 11. Masking, then the buildup events (buildupEvents locks engineLock itself).
    std::vector<nemro::masking::MaskingEvent> masking;
    {
        const juce::ScopedLock el(processor.engineLock);
        masking = processor.captureMaskingEvents;
    }
    // buildupEvents is called after engineLock's scope closes, so the two locks are never held
    // together.
    std::vector<nemro::buildup::BuildupEvent> buildup = processor.buildupEvents();
    if (!box.refuseIfSealed("ingestMasking"))
        writeMasking(box.relationships, std::move(masking), generation);

    // 12. Buildup with the genre's envelope.
    juce::String genre;
    {
        const juce::ScopedLock gl(processor.genreLock);
        genre = processor.genre;
    }
    std::array<float, 34> envelope {};
    // The 34 values are filled for the genre copied under genreLock.
    buildGenreEnvelopeErb(genre, envelope.data());
    if (!box.refuseIfSealed("ingestBuildup"))
        writeBuildup(box.relationships, std::move(buildup), generation, envelope);

    // 13. References.
    for (int number = 1; number <= NemroAudioProcessor::kNumReferences; ++number)
    {
        mv2::MeasurementSnapshot measured;
        juce::String path, note;
        // A reference with a measured snapshot is written as measured. One that only names a file
        // is written as unmeasured. An empty slot leaves its box entry untouched.
        bool retained = false;
        {
            const juce::ScopedLock sl(processor.refStemLock);
            const ReferenceData& slot = processor.references[number - 1];
            if (slot.hasSnapshot)
            {
                measured = slot.snapshot;
                path = slot.path;
                note = slot.note;
                retained = true;
            }
        }
        auto& reference = box.references[static_cast<std::size_t>(number - 1)];
        if (retained)
        {
            if (!box.refuseIfSealed("ingestReference"))
                writeMeasuredReference(reference, number, measured, utf8(path), utf8(note));
        }
        else if (processor.referenceLoadedV2(number, path, note))
        {
            if (!box.refuseIfSealed("ingestReferenceUnmeasured"))
                writeUnmeasuredReference(reference, number, utf8(path), utf8(note));
        }
    }
}

// Chip numbers are slot + 1. Active slots with an empty published name are left out.
std::vector<std::pair<int, std::string>> ProductDataSourceV2::chipNames() const
{
    std::vector<std::pair<int, std::string>> names;
    const ChannelIntake& intake = processor.channelIntake;
    for (int slot = 0; slot < nemro::reader::kNumSlots; ++slot)
    {
        if (!intake.isReaderActive(slot))
            continue;
        std::string name = intake.publishedName(slot);
        if (!name.empty())
            names.emplace_back(slot + 1, std::move(name));
    }
    return names;
}

// Returns the 1-based numbers of reference slots that name a file, measured or not.
std::vector<int> ProductDataSourceV2::loadedReferences() const
{
    std::vector<int> loaded;
    for (int number = 1; number <= NemroAudioProcessor::kNumReferences; ++number)
    {
        juce::String path, note;
        if (processor.referenceLoadedV2(number, path, note))
            loaded.push_back(number);
    }
    return loaded;
}
} // namespace nemro::product
