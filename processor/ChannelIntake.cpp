/*
 * Reads Reader slots from a shared-memory segment without writing to them. Most queries first call
 * open(), which maps the segment read-only whenever it is not mapped. liveAt is the single lease
 * test behind isReaderActive, countExternalReaders and readReaderSlot, with "now" taken from a
 * clock that can be replaced. A slot's figures come from a consistent copy turned into a
 * ReaderSnapshot, plus the slot's published name. bumpSegmentCaptureGeneration works apart from
 * the handle: it maps the named segment read-write for a moment and raises one header word.
 */
#include "processor/ChannelIntake.h"

#include "engine/platform/MonotonicClock.h"
#include "reader/SegmentAccess.h"
#include "reader/SlotOwnership.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace seg = nemro::reader::seg;
using nemro::reader::kNumSlots;

namespace {

// The window in which getReaderSlotState still reports a slot whose lease has lapsed as state 2.
constexpr double kRecentWriteMs = 30000.0;

double monotonicMs()
{
    return nemro::platform::nowMs();
}

// The unsigned cast turns a negative slot into a huge value, so one comparison rejects both -1 and
// kNumSlots and above.
bool slotInRange(int slot) noexcept
{
    return static_cast<unsigned>(slot) < static_cast<unsigned>(kNumSlots);
}

} // namespace

ChannelIntake::ChannelIntake(nemro::reader::NemroSharedMemory& memory) : shm(memory), clock(defaultClock()) {}

ChannelIntake::Clock ChannelIntake::defaultClock() noexcept
{
    return &monotonicMs;
}

// The first check skips the lock in the usual mapped case. Only the actual opening is serialised
// on openLock.
void ChannelIntake::open() const
{
    if (shm.isMapped())
        return;
    const std::lock_guard<std::mutex> guard(openLock);
    shm.openReadOnly();
}

// Does not open the segment; callers do that first. A zero in activeFlag, ownerId or heartbeatMs
// fails the test before isLeaseLive is consulted.
bool ChannelIntake::liveAt(int slot, double nowMs) const
{
    nemro::reader::SegmentLayout* layout = shm.segment();
    if (layout == nullptr || !slotInRange(slot))
        return false;
    const auto& s = layout->slots[slot];
    if (seg::load(s.activeFlag) == 0 || seg::load(s.ownerId) == 0)
        return false;
    const std::uint64_t heartbeat = seg::load(s.heartbeatMs);
    if (heartbeat == 0)
        return false;
    return nemro::reader::isLeaseLive(nowMs, static_cast<double>(heartbeat));
}

bool ChannelIntake::isReaderActive(int slot) const
{
    open();
    return liveAt(slot, now());
}

// Returns 1 only for an owned slot with a live lease. Otherwise the age of the last write decides.
// With an owner and lastWrite 10000 ms ago, the age of 10000 is within 30000, so the state is 2;
// at 40000 ms it is 0. A missing owner or lastWrite, or a lastWrite in the future, gives a
// negative age and so 2.
int ChannelIntake::getReaderSlotState(int slot) const
{
    open();
    nemro::reader::SegmentLayout* layout = shm.segment();
    if (layout == nullptr || !slotInRange(slot))
        return 0;
    const auto& s = layout->slots[slot];
    if (seg::load(s.activeFlag) == 0)
        return 0;
    const double nowMs = now();
    const std::uint64_t owner = seg::load(s.ownerId);
    const std::uint64_t heartbeat = seg::load(s.heartbeatMs);
    if (owner != 0 && heartbeat != 0 && nemro::reader::isLeaseLive(nowMs, static_cast<double>(heartbeat)))
        return 1;
    const std::uint64_t lastWrite = seg::load(s.lastWriteMs);
    const double writeAge = (owner == 0 || lastWrite == 0) ? -1.0 : nowMs - static_cast<double>(lastWrite);
    return (writeAge < 0.0 || writeAge <= kRecentWriteMs) ? 2 : 0;
}

// Opens and reads the clock for every slot, so each test uses a fresh time and a mapping recovered
// if it is lost during the loop.
int ChannelIntake::countExternalReaders() const
{
    int count = 0;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        open();
        if (liveAt(slot, now()))
            ++count;
    }
    return count;
}

ReaderSnapshot ChannelIntake::toReaderSnapshot(const ChannelSnapshot& c)
{
    ReaderSnapshot r;
    // Integrated loudness is shown only once it rises above -69. A value still at the -70 "no
    // signal" level falls back to momentary loudness.
    r.displayLufs = c.integrated_lufs > -69.0f ? c.integrated_lufs : c.momentary_lufs;
    r.momentaryLufs = c.momentary_lufs;
    r.integratedLufs = c.integrated_lufs;
    r.shortTermLufs = c.short_term_lufs;
    r.samplePeakDb = c.sample_peak_db;
    r.activeRmsDb = c.active_rms_db;
    r.crestFactorDb = c.crest_factor_db;
    std::copy(std::begin(c.band_fraction), std::end(c.band_fraction), r.bandFraction);
    std::copy(std::begin(c.band_db), std::end(c.band_db), r.bandDb);
    r.stereoWidth = c.stereo_width;
    r.stereoCorrelation = c.stereo_correlation;
    r.transientIndexDb = c.transient_index_db;
    r.transientHoldDb = c.transient_hold_db;
    r.attackTimeMs = c.attack_time_ms;
    r.decayTimeMs = c.decay_time_ms;
    r.lastAttackMs = c.last_attack_ms;
    r.lastDecayMs = c.last_decay_ms;
    r.pitchHz = c.pitch_hz;
    r.pitchConfidence = c.pitch_confidence;
    r.dynamicRangeVariance = c.dynamic_range_variance;
    // Keeps THD within 0 to 200 percent whatever the slot published.
    r.thdPercent = std::clamp(c.thd_percent, 0.0f, 200.0f);
    r.oddEvenRatio = c.odd_even_ratio;
    r.spectralFlatness = c.spectral_flatness;
    r.delayTimeMs = c.delay_time_ms;
    r.delayWetDry = c.delay_wet_dry;
    r.wetnessTailDb = c.wetness_tail_db;
    r.wetnessValid = c.wetness_valid != 0;
    r.lra = c.lra;
    r.secondsAccumulated = c.seconds_accumulated;
    r.resonance1Hz = c.resonance1_hz;
    r.resonance1Db = c.resonance1_db;
    r.resonance2Hz = c.resonance2_hz;
    r.resonance2Db = c.resonance2_db;
    r.resonance1Q = c.resonance1_q;
    r.resonance2Q = c.resonance2_q;
    r.clipping = c.clipping != 0;
    r.validityMask = c.validityMask;
    r.captureGeneration = c.captureGeneration;
    r.transportStartSample = c.transport_start_sample;
    r.transportEndSample = c.transport_end_sample;
    std::copy(std::begin(c.signal_fingerprint), std::end(c.signal_fingerprint), r.signalFingerprint);
    r.writeCounter = c.writeCounter;
    return r;
}

bool ChannelIntake::readSlotCopy(int slot, ChannelSnapshot& out, std::uint32_t* seqOut) const
{
    open();
    return nemro::reader::readSlotConsistent(shm, slot, out, seqOut);
}

bool ChannelIntake::readSlotWords(int slot, nemro::reader::SlotLiveWords& out) const
{
    open();
    nemro::reader::SegmentLayout* layout = shm.segment();
    if (layout == nullptr || !slotInRange(slot))
        return false;
    out = nemro::reader::readLiveWords(layout->slots[slot]);
    return true;
}

// Does not reopen the segment. The name is read straight from the mapping, not from a consistent
// copy.
std::string ChannelIntake::publishedName(int slot) const
{
    nemro::reader::SegmentLayout* layout = shm.segment();
    if (layout == nullptr || !slotInRange(slot) || seg::load(layout->slots[slot].activeFlag) == 0)
        return {};
    char name[nemro::reader::kNameCapacity];
    const std::size_t n = nemro::reader::readAcceptedPublishedName(layout->slots[slot], name);
    // Only the first n bytes are used, so the buffer needs no terminator.
    return std::string(name, n);
}

// The result is built in a local and assigned to `out` only at the end, so any failure leaves
// `out` untouched.
bool ChannelIntake::readReaderSlot(int slot, ReaderSnapshot& out, std::uint32_t* seqOut) const
{
    open();
    if (!liveAt(slot, now()))
        return false;
    ChannelSnapshot copy;
    if (!readSlotCopy(slot, copy, seqOut))
        return false;
    ReaderSnapshot result = toReaderSnapshot(copy);
    result.valid = true;
    nemro::reader::SegmentLayout* layout = shm.segment();
    // The name is read from the live mapping after the copy, so it is the slot's current name. It
    // stays empty if the mapping is gone.
    if (layout != nullptr)
    {
        char name[nemro::reader::kNameCapacity];
        const std::size_t n = nemro::reader::readAcceptedPublishedName(layout->slots[slot], name);
        result.name = juce::String::fromUTF8(name, static_cast<int>(n));
    }
    out = result;
    return true;
}

ReaderSnapshot ChannelIntake::getReaderSlotSnapshot(int slot) const
{
    ReaderSnapshot result;
    // The return value is ignored: on failure the default-constructed snapshot is returned.
    readReaderSlot(slot, result);
    return result;
}

juce::String ChannelIntake::slotName(int slot) const
{
    ChannelSnapshot copy;
    // Needs an existing mapping and a non-empty name in the copy. Otherwise slot 0 shows as "Ch
    // 1".
    if (shm.isMapped() && slotInRange(slot) && nemro::reader::readSlotConsistent(shm, slot, copy, nullptr)
        && copy.name[0] != '\0')
        return juce::String::fromUTF8(copy.name);
    return "Ch " + juce::String(slot + 1);
}

SegmentBumpResult bumpSegmentCaptureGeneration(const std::string& segmentName, std::uint32_t* newValue)
{
    // Opened without O_CREAT, so a missing object is reported as such and never created.
    const int fd = ::shm_open(segmentName.c_str(), O_RDWR, 0);
    if (fd < 0)
        return SegmentBumpResult::NoSegment;

    struct stat st {};
    // The object must belong to this process's effective user and have a mode
    // hasTrustedSegmentMode accepts.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()
        || !nemro::reader::hasTrustedSegmentMode(st.st_mode))
    {
        ::close(fd);
        return SegmentBumpResult::NotOurs;
    }
    // A segment whose creator has not sized it yet: mapping it would fault on
    // the first access.
    if (st.st_size < static_cast<off_t>(nemro::reader::kSegmentSize))
    {
        ::close(fd);
        return SegmentBumpResult::TooSmall;
    }
    // The descriptor is closed straight after mmap. Under POSIX the mapping stays valid without
    // it.
    void* mapping = ::mmap(nullptr, nemro::reader::kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return SegmentBumpResult::MapFailed;

    auto* layout = static_cast<nemro::reader::SegmentLayout*>(mapping);
    // Any schema other than kSchemaVersion leaves the header unchanged; the segment is still
    // unmapped below.
    SegmentBumpResult result = SegmentBumpResult::WrongVersion;
    if (seg::load(layout->header.schemaVersion) == nemro::reader::kSchemaVersion)
    {
        const std::uint32_t value = seg::increment(layout->header.captureGeneration);
        if (newValue != nullptr)
            *newValue = value;
        result = SegmentBumpResult::Bumped;
    }
    ::munmap(mapping, nemro::reader::kSegmentSize);
    return result;
}
