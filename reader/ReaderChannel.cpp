/*
 * Runs one Reader instance's side of the shared segment: it claims a slot, keeps the channel name,
 * feeds the audio into the streaming analyzer and publishes the results into the slot on every
 * block. The constructor opens the segment and claims a slot. The message-thread timer calls
 * heartbeatTick, which hands ownership.heartbeat's result to renameAfterClaim and then looks for a
 * stuck writer lock. prepare must run before analyzeAndWrite does anything; analyzeAndWrite then
 * takes the slot's writer lock by swapping in the owner id, and writeSlot copies the name,
 * measurements and ERB spectrum inside the slot's sequence-locked section. The name crosses from
 * the message thread to the audio thread through nameChars, and the probe travels back through
 * probeHandOff.
 */
#include "reader/ReaderChannel.h"

#include "engine/product/chain/ChainTrace.h"
#include "reader/ReaderChainTrace.h"
#include "reader/SegmentAccess.h"

#include <algorithm>
#include <cstring>

namespace nemro::reader
{

using measurement_v2::hasValidity;
using measurement_v2::MetricValidityBit;

namespace
{
// "reader-slot-" followed by the slot number, without allocating (fits the
// string's inline storage).
void assignSourceId(std::string& target, int slot)
{
    // The literal fills the first 12 characters. Numbers below 10 add one digit and larger ones
    // add two, and a negative slot (none held) is written as 0. Example: slot 7 gives
    // "reader-slot-7" and slot 12 gives "reader-slot-12".
    char text[24] = "reader-slot-";
    std::size_t length = 12;
    const int value = std::max(slot, 0);
    if (value >= 10)
        text[length++] = static_cast<char>('0' + value / 10);
    text[length++] = static_cast<char>('0' + value % 10);
    target.assign(text, length);
}

template <std::size_t N>
void copyFloats(float (&destination)[N], const float* source) noexcept
{
    // Copies the whole destination array, so source must hold at least N floats.
    std::memcpy(destination, source, sizeof(destination));
}

std::uint32_t flag(bool value) noexcept
{
    return value ? 1u : 0u;
}
} // namespace

ReaderChannel::ReaderChannel() : ReaderChannel(Options {}) {}

// ownership receives options.clock as given, which may be null, while this instance's own clock
// falls back to defaultMsClock. sharedMemory is declared before ownership, so it is already
// constructed when ownership takes it.
ReaderChannel::ReaderChannel(const Options& options)
    : sharedMemory(options.segmentName),
      ownership(sharedMemory, drawOwnerId(this), options.clock),
      clock(options.clock != nullptr ? options.clock : &defaultMsClock)
{
    // Opened before autoAssignSlot, so the claim runs against the opened segment.
    sharedMemory.openReadWrite();
    autoAssignSlot();
    // prepare sets this again; setting it here as well gives the publisher its segment before the
    // first prepare.
    erbPublisher.segment = &sharedMemory;
}

ReaderChannel::~ReaderChannel()
{
    shutdown();
}

void ReaderChannel::shutdown()
{
    // The slot is released before the segment closes, while the mapping is still in place.
    ownership.release();
    sharedMemory.close();
}

measurement_v2::AnalyzerConfig ReaderChannel::analyzerConfig()
{
    // The hop is half the FFT size, so successive analysis frames overlap by half.
    measurement_v2::AnalyzerConfig config;
    config.fftSize = 8192;
    config.hopSize = 4096;
    config.gateDb = -60.0f;
    config.maxAnalysisHz = 20000.0f;
    config.pitchMinHz = 45.0f;
    config.pitchMaxHz = 2000.0f;
    config.maxSeconds = 1200;
    return config;
}

// --- name ---------------------------------------------------------------------

std::string ReaderChannel::getChannelName() const
{
    std::lock_guard<std::recursive_mutex> lock(nameLock);
    return channelName;
}

void ReaderChannel::setChannelName(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(nameLock);
    storeNameLocked(name);
}

// The caller holds nameLock. The string and the audio thread's byte copy are updated together
// under that lock, so two concurrent renames cannot leave them disagreeing.
void ReaderChannel::storeNameLocked(const std::string& name)
{
    channelName = name;
    nameChars.store(channelName);
}

// --- ownership ----------------------------------------------------------------

void ReaderChannel::autoAssignSlot()
{
    // renameAfterClaim decides from the claim result whether the channel gets renamed.
    renameAfterClaim(ownership.autoAssign());
}

void ReaderChannel::heartbeatTick()
{
    renameAfterClaim(ownership.heartbeat());
    // Runs after the heartbeat, against the slot index the heartbeat left in place.
    recoverStuckWriterLock();
}

void ReaderChannel::recoverStuckWriterLock() noexcept
{
    const int slot = ownership.getSlotIndex();
    SegmentLayout* segment = sharedMemory.segment();
    const std::uint32_t refusals = lockRefusals.load(std::memory_order_relaxed);
    // Without a writable segment or a held slot there is nothing to watch. Clearing lockWatch
    // makes the next tick start a fresh observation.
    if (segment == nullptr || !sharedMemory.isWritable() || !ownership.holds(slot))
    {
        lockWatch = {};
        return;
    }
    ChannelSlot& target = segment->slots[slot];
    const std::uint64_t lock = seg::load(target.writerLock);
    // A free lock, another slot or a new lock word starts a new watch with the current refusal
    // count. Example: tick 1 sees word W with 5 refusals, and tick 2 sees W again with 8 refusals,
    // so blocks were kept out the whole time and the lock is cleared.
    if (lock == 0 || lockWatch.slot != slot || lockWatch.lock != lock)
    {
        lockWatch = { slot, lock, refusals };
        return;
    }
    if (refusals == lockWatch.refusals)
        return;   // no block was kept out since the last tick

    // The same word has held the lock for a whole tick while this instance's own blocks
    // were kept out. No rightful holder keeps it that long: a write holds it for
    // microseconds, and a reclaim never takes a slot whose lease is renewed. This instance
    // is the slot's only writer, so it takes the lock back; the next write makes an odd
    // sequence word even again.
    if (seg::compareAndSwap(target.writerLock, lock, std::uint64_t { 0 }))
        recoveredWriterLocks.fetch_add(1, std::memory_order_relaxed);
    // Cleared whether or not the swap won. If the word changed in between, the next tick starts
    // watching again.
    lockWatch = {};
}

// --- capture --------------------------------------------------------------------

void ReaderChannel::setChainTraceEnabled(bool enabled) noexcept
{
    chainTraceEnabled = enabled;
}

void ReaderChannel::prepare(double sampleRate)
{
    hostSampleRate = sampleRate;
    // The analyzer is always prepared for two channels, and analyzeAndWrite passes it at most two.
    analyzer.prepare(sampleRate, 2, analyzerConfig());
    erbPublisher.segment = &sharedMemory;
    // The analyzer hands ERB frames to erbPublisher through this function and context pair, so
    // frames go out during process carrying the identity fields set earlier in the block.
    analyzer.erbSink = &v14::ErbPublisher::sink;
    analyzer.erbSinkContext = &erbPublisher;
    // Starts a new capture at the segment's current generation. writeCounter restarts at 0, so the
    // slot's counter begins again at 1 on the first playing write.
    resetCoreCapture(sharedMemory.captureGeneration());
    writeCounter = 0;
}

void ReaderChannel::resetCoreCapture(std::uint32_t generation) noexcept
{
    // Storing the generation here is what stops analyzeAndWrite from resetting again on the next
    // block.
    lastCaptureGeneration = generation;
    // Forgets the play-head history, so the new capture's first position is never counted as a
    // jump; era itself is not reset.
    lastTransportPosition = -1;
    lastTransportBlockLength = 0;
    wasPlaying = false;
    if (chainTraceEnabled)
        chain::narrowToGeneration(generation);

    captureMetadata.captureId = 0;
    captureMetadata.captureGeneration = generation;
    captureMetadata.sourceKind = measurement_v2::SourceKind::ReaderChannel;
    // Labels the capture with the slot held at this moment. analyzeAndWrite calls this again after
    // a claim, so the label follows the new slot.
    assignSourceId(captureMetadata.sourceId, ownership.getSlotIndex());
    captureMetadata.transportStartSample = -1;
    captureMetadata.transportEndSample = -1;
    // Before prepare the analyzer is left alone; prepare calls this function again once the
    // analyzer is ready.
    if (analyzer.isPrepared())
        analyzer.reset(captureMetadata);
}

// --- per block --------------------------------------------------------------------

void ReaderChannel::analyzeAndWrite(const float* const* channels, int numChannels, int numSamples,
                                    const TransportState& transport) noexcept
{
    // The negated comparison also rejects a NaN rate.
    if (!analyzer.isPrepared() || !(hostSampleRate > 0.0))
        return;

    SegmentLayout* segment = sharedMemory.segment();
    const std::uint32_t generation = segment != nullptr ? seg::load(segment->header.captureGeneration) : 0u;
    // The relaxed load keeps the common case to a plain read, and exchange(false) consumes a
    // restore's request exactly once.
    if (generation != lastCaptureGeneration
        || (captureResetRequested.load(std::memory_order_relaxed) && captureResetRequested.exchange(false)))
        resetCoreCapture(generation);

    // Slot check: the block works with this one index throughout.
    int slot = ownership.getSlotIndex();
    const std::uint64_t ownerId = ownership.getOwnerId();
    // Without a held slot, the block tries a claim from the audio thread. A won slot starts a new
    // capture labelled with that slot.
    if (!ownership.holds(slot))
    {
        if (segment == nullptr)
            return;
        slot = ownership.claimFromAudioThread();
        if (slot < 0)
            return;
        resetCoreCapture(generation);
    }

    // Transport.
    const int blockLength = std::max(numSamples, 0);
    // Without a play-head report the block counts as playing with no position: audio is still
    // analysed, but ERB frames stay unarmed.
    bool playing = true;
    std::int64_t position = -1;
    const bool reported = transport.positionReported;
    if (reported)
    {
        playing = transport.isPlaying;
        position = transport.hasTimeInSamples ? transport.timeInSamples : -1;
    }
    if (reported && transport.hasTimeInSamples && transport.timeInSamples >= 0)
    {
        // Example: a previous position of 48000 with a 512-sample playing block expects 48512 with
        // a tolerance of 576. A position above 49088 or below 47936 is a jump and raises era.
        // After a stopped block the expected movement is 0 and the tolerance 64.
        if (lastTransportPosition >= 0)
        {
            // The previous block moved the play head by its own length.
            const std::int64_t advance = wasPlaying ? lastTransportBlockLength : 0;
            const std::int64_t tolerance = advance + 64;
            const std::int64_t expected = lastTransportPosition + advance;
            const std::int64_t difference = position - expected;
            if (difference > tolerance || difference < -tolerance)
                ++era;
        }
        lastTransportPosition = position;
        lastTransportBlockLength = blockLength;
        wasPlaying = playing;
    }
    else
    {
        // With no usable position, the next reported position is compared with the last known one
        // as if the transport had been stopped.
        wasPlaying = false;
    }

    measurement_v2::MeasurementSnapshot& live = analyzer.liveSnapshot;

    // Identity of the ERB frames this block may produce.
    erbPublisher.segment = &sharedMemory;
    // These fields must be set before analyzer.process, because the sink can publish ERB frames
    // during that call and reads them.
    erbPublisher.slot = slot;
    erbPublisher.ownerId = ownerId;
    erbPublisher.captureId = live.captureId;
    erbPublisher.captureGeneration = generation;
    erbPublisher.era = era;
    erbPublisher.transportPosition = position;
    erbPublisher.samplesAnalysed = live.sample_count;
    // Armed only when a playing host reported a non-negative position and an owner id has been
    // drawn.
    erbPublisher.armed = position >= 0 && reported && playing && ownerId != 0;

    // Filled only after enableProbe. probeHandOff is sequence-locked, so storing the copy takes no
    // lock.
    if (probeEnabled.load(std::memory_order_relaxed))
    {
        ProbeSnapshot probe;
        probe.slot = slot;
        probe.owner = ownerId;
        probe.gen = generation;
        probe.epoch = era;
        probe.armed = erbPublisher.armed;
        probe.tk = reported;
        probe.tpos = position;
        probe.published = erbPublisher.published;
        probe.refusedNotArmed = erbPublisher.refusedNotArmed;
        probe.refusedNoSlot = erbPublisher.refusedNoSlot;
        probe.spectralFrames = live.spectral_frames;
        probeHandOff.store(probe);
    }

    if (playing)
    {
        // The first playing block with a known position fixes the capture's start, because reset
        // sets it to -1. The end is set from the samples already fed before that point.
        if (position >= 0 && analyzer.metadata.transportStartSample < 0)
        {
            analyzer.metadata.transportStartSample = position;
            live.transportStartSample = position;
            live.transportEndSample = position + analyzer.samplesFed;
        }
        // Channels beyond two are ignored. A mono block passes a null second plane with
        // usedChannels 1.
        const int usedChannels = std::min(numChannels, 2);
        if (channels != nullptr && usedChannels >= 1 && numSamples >= 1)
        {
            const float* planes[2] = { channels[0], usedChannels >= 2 ? channels[1] : nullptr };
            analyzer.process(planes, usedChannels, numSamples);
            live.sample_count = analyzer.samplesFed;
            // Computed from the analyzer's own sample count and rate; 96000 samples at 48000 Hz
            // give 2 s.
            live.duration_sec = static_cast<float>(static_cast<double>(analyzer.samplesFed) / analyzer.fs);
        }
    }

    // The meter shows integrated loudness once it is valid, and momentary loudness before that.
    meterLoudness.exchange(hasValidity(live.validity, MetricValidityBit::ValidLoudness) ? live.integrated_lufs
                                                                                      : live.momentary_lufs,
                           std::memory_order_relaxed);
    meterPeak.exchange(live.sample_peak_db, std::memory_order_relaxed);

    // Read before the lock is taken, so the producer hop records the sequence this block's write
    // is expected to end with.
    std::uint32_t sequence = 0;
    if (segment != nullptr && slot < kNumSlots)
    {
        sequence = publicationSequence(segment->slots[slot]);
        recordProducerHop(live, slot, sequence);
    }

    // The analysis and meters stay current even when nothing can be published: no segment, a slot
    // out of range, or no owner id.
    if (segment == nullptr || slot >= kNumSlots || ownerId == 0)
        return;

    ChannelSlot& target = segment->slots[slot];
    // Takes the writer lock by swapping 0 for the owner id. A failed swap skips this block's
    // publication and counts a refusal for recoverStuckWriterLock.
    if (!seg::compareAndSwap(target.writerLock, std::uint64_t { 0 }, ownerId))
    {
        // A reclaim, a release or a stuck word holds the slot; the timer notices the last.
        lockRefusals.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The slot's recorded owner no longer matches after the holds() check, so the lock is dropped
    // without writing.
    if (seg::load(target.ownerId) != ownerId)
    {
        seg::store(target.writerLock, std::uint64_t { 0 });
        return;
    }
    writeSlot(target, playing, slot, sequence);
    // A compare-and-swap rather than a store: a lock word that no longer holds ownerId is left as
    // it is.
    seg::compareAndSwap(target.writerLock, ownerId, std::uint64_t { 0 });
}

void ReaderChannel::writeSlot(ChannelSlot& slot, bool playing, int slotNumber, std::uint32_t sequence) noexcept
{
    const std::uint64_t ownerId = ownership.getOwnerId();

    // The capture-average ERB spectrum is the costly part of the write: form it
    // before the slot turns odd, so readers are kept out only for the copy.
    erbValid = analyzer.fillErbBands(erbBands, kErbBands);
    // Without a valid spectrum every band reads -120, and erbValid marks it unusable.
    if (!erbValid)
        std::fill(std::begin(erbBands), std::end(erbBands), -120.0f);

    // With the lock held nobody else writes this slot: an odd sequence word is damage left by
    // someone else, and would keep every reader out for good.
    if ((seg::load(slot.seq) & 1u) != 0)
        seg::increment(slot.seq);
    // From here until endSlotWrite the sequence word is odd and readers retry, so everything
    // readers see must be written between the two calls.
    seg::beginSlotWrite(slot);

    // Name: the buffer readers do not look at first, then flip, then the seqlocked copy.
    char fresh[kNameCapacity];
    // A negative result leaves audioName as the last good copy, and that copy is published again.
    const int copied = nameChars.copy(fresh);
    if (copied >= 0)
    {
        std::memcpy(audioName, fresh, static_cast<std::size_t>(copied) + 1u);
        audioNameLength = copied;
    }
    // The length is clamped to 0..kMaxNameBytes before k bytes and a terminator at index k go into
    // the slot's name fields.
    const int k = std::clamp(audioNameLength, 0, kMaxNameBytes);
    // Writes the buffer nameIndex does not point at, then publishes it by storing its index, so a
    // reader that follows nameIndex finds a finished name. Example: with nameIndex 0, buffer 1 is
    // written and then 1 is stored.
    const std::uint32_t other = (seg::loadRelaxed(slot.nameIndex) & 1u) ^ 1u;
    std::memcpy(slot.nameBuffers[other], audioName, static_cast<std::size_t>(k));
    slot.nameBuffers[other][k] = '\0';
    seg::store(slot.nameIndex, other);
    std::memcpy(slot.name, audioName, static_cast<std::size_t>(k));
    slot.name[k] = '\0';

    copyMeasurements(slot);
    // Reads back from the slot just filled, inside the write, so the PUBLISH hop carries what
    // readers will get.
    recordPublishHop(analyzer.liveSnapshot, slot, slotNumber, sequence);

    // Written only while this instance still holds both the lock and the ownership. A lock taken
    // back, or a changed owner, skips this bookkeeping.
    if (seg::load(slot.writerLock) == ownerId && seg::load(slot.ownerId) == ownerId)
    {
        seg::store(slot.sampleRate, static_cast<std::uint32_t>(hostSampleRate));
        seg::store(slot.activeFlag, 1u);
        // Only playing blocks advance writeCounter and the write time. A stopped capture that has
        // analysed nothing shows zeros, and a stopped capture with data keeps its last values.
        if (playing)
        {
            ++writeCounter;
            seg::store(slot.writeCounter, writeCounter);
            seg::store(slot.lastWriteMs, toSlotMs(clock()));
        }
        else if (analyzer.liveSnapshot.sample_count == 0)
        {
            seg::store(slot.writeCounter, 0u);
            seg::store(slot.lastWriteMs, std::uint64_t { 0 });
        }
    }
    seg::endSlotWrite(slot);
}

void ReaderChannel::copyMeasurements(ChannelSlot& slot) noexcept
{
    const measurement_v2::MeasurementSnapshot& live = analyzer.liveSnapshot;
    const auto valid = [&live](MetricValidityBit bit) { return hasValidity(live.validity, bit); };

    // Metrics whose flag is missing get fixed values below instead of stale ones: -120 for
    // loudness, 0 for most others and 1 for the odd/even ratio.
    slot.validityMask = measurement_v2::validityMask(live);
    slot.captureGeneration = live.captureGeneration;
    slot.reserved188 = 0;
    slot.transport_start_sample = live.transportStartSample;
    slot.transport_end_sample = live.transportEndSample;
    copyFloats(slot.signal_fingerprint, live.signal_fingerprint);

    const bool loudness = valid(MetricValidityBit::ValidLoudness);
    slot.momentary_lufs = loudness ? live.momentary_lufs : -120.0f;
    slot.integrated_lufs = loudness ? live.integrated_lufs : -120.0f;
    slot.short_term_lufs = loudness ? live.short_term_lufs : -120.0f;

    slot.sample_peak_db = live.sample_peak_db;
    slot.active_rms_db = live.active_rms_db;
    slot.crest_factor_db = live.crest_factor_db;
    copyFloats(slot.band_fraction, live.band_fraction);
    copyFloats(slot.band_db, live.band_db);
    slot.stereo_correlation = live.stereo_correlation;
    slot.stereo_width = live.stereo_width;
    slot.transient_index_db = live.transient_index_db;
    slot.transient_hold_db = live.transient_hold_db;
    slot.dynamic_range_variance = live.dynamic_range_variance;
    slot.true_peak_db = live.true_peak_db;
    slot.whole_rms_db = live.whole_rms_db;
    slot.short_term_level_range = live.short_term_level_range;
    slot.loudest_short_term_lufs = live.loudest_short_term_lufs;
    slot.quietest_short_term_lufs = live.quietest_short_term_lufs;
    slot.spectral_slope_db_per_oct = live.spectral_slope_db_per_oct;
    slot.sibilance_ratio = live.sibilance_ratio;
    slot.noise_floor_db = live.noise_floor_db;
    slot.silence_ratio = live.silence_ratio;
    slot.lr_imbalance_db = live.lr_imbalance_db;
    slot.mono_fold_loss_db = live.mono_fold_loss_db;
    slot.dc_offset = live.dc_offset;
    copyFloats(slot.band_correlation, live.band_correlation);
    slot.pitch_stability_cents = live.pitch_stability_cents;
    slot.pitch_coverage = live.pitch_coverage;
    // Negative channel or sample counts are clamped to 0 before they go into the unsigned fields.
    slot.num_channels = static_cast<std::uint32_t>(std::max(live.num_channels, 0));
    slot.spectral_frames = live.spectral_frames;
    slot.sample_count = static_cast<std::uint64_t>(std::max<std::int64_t>(live.sample_count, 0));
    slot.duration_sec = live.duration_sec;
    slot.confidenceReasonMask = live.confidenceReasonMask;
    slot.attack_usable_count = live.attack_usable_count;
    slot.attack_floor_limited_count = live.attack_floor_limited_count;
    slot.captureId = live.captureId;

    slot.clipping = flag(live.clipping);
    slot.true_peak_clip = flag(live.true_peak_clip);
    slot.low_confidence = flag(live.low_confidence);

    const bool attack = valid(MetricValidityBit::ValidAttack);
    slot.attack_time_ms = attack ? live.attack_time_ms : 0.0f;
    slot.last_attack_ms = attack ? live.last_attack_ms : 0.0f;
    const bool decay = valid(MetricValidityBit::ValidDecay);
    slot.decay_time_ms = decay ? live.decay_time_ms : 0.0f;
    slot.last_decay_ms = decay ? live.last_decay_ms : 0.0f;
    const bool pitch = valid(MetricValidityBit::ValidPitch);
    slot.pitch_hz = pitch ? live.pitch_hz : 0.0f;
    slot.pitch_confidence = pitch ? live.pitch_confidence : 0.0f;
    const bool thd = valid(MetricValidityBit::ValidThd);
    slot.thd_percent = thd ? live.thd_percent : 0.0f;
    slot.odd_even_ratio = thd ? live.odd_even_ratio : 1.0f;
    slot.spectral_flatness = valid(MetricValidityBit::ValidSpectralFlatness) ? live.spectral_flatness : 0.0f;
    // The delay fields are always written as 0.
    slot.delay_time_ms = 0.0f;
    slot.delay_wet_dry = 0.0f;
    const bool wetness = valid(MetricValidityBit::ValidWetness);
    slot.wetness_tail_db = wetness ? live.wetness_tail_db : 0.0f;
    slot.wetness_valid = flag(wetness);
    // era counts the play-head jumps seen in analyzeAndWrite; each jump raises it by one.
    slot.era = era;

    // Copies the spectrum that writeSlot formed before the sequence word turned odd.
    std::memcpy(slot.erb_band_db, erbBands, sizeof(slot.erb_band_db));
    slot.erbValid = flag(erbValid);

    slot.lra = valid(MetricValidityBit::ValidLra) ? live.lra : 0.0f;
    // seconds_accumulated repeats duration_sec.
    slot.seconds_accumulated = live.duration_sec;

    const bool resonance1 = valid(MetricValidityBit::ValidResonance);
    slot.resonance1_hz = resonance1 ? live.resonance1_hz : 0.0f;
    slot.resonance1_db = resonance1 ? live.resonance1_db : 0.0f;
    slot.resonance1_q = resonance1 ? live.resonance1_q : 0.0f;
    const bool resonance2 = valid(MetricValidityBit::ValidResonance2);
    slot.resonance2_hz = resonance2 ? live.resonance2_hz : 0.0f;
    slot.resonance2_db = resonance2 ? live.resonance2_db : 0.0f;
    slot.resonance2_q = resonance2 ? live.resonance2_q : 0.0f;
}

} // namespace nemro::reader
