#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "engine/platform/SafeFile.h"

#include <cmath>
#include <cstdlib>

namespace {

// Legend at the top of the main runtime probe file.
const char* const kProbeLegend[] = {
    "# NEMRO V14 RUNTIME PROBE -- MAIN.  Read-only; changes no behaviour.",
    "#",
    "# play      host transport running",
    "# open      Main has the V14 mapping open;  schema  the version it saw",
    "# act/fresh/drn   slots active / passing the freshness gate / drained this pump",
    "# frames    temporal ERB frames drained this pump / cumulative",
    "# master    master temporal frames drained this pump / cumulative",
    "# cells     COMPLETE 15 Hz cells emitted this pump / cumulative",
    "# noSrc     cells that carried ZERO sources (absent, not silent)",
    "# noMst     cells with no master -- buildup does not advance on those",
    "# mask f=   beginFrame/endFrame pairs fed to MaskingEngineV2",
    "#      s=   addSource calls",
    "# LEGACY    erbBandDb fed to an engine. MUST STAY 0. Non-zero means the",
    "#           capture-average path is still live alongside V14.",
    "# verdict   masking painted/lit and buildup painted/lit",
    "# held      pumps for which the masking verdict has not changed. A number",
    "#           that keeps climbing after STOP is evidence NOT being retired.",
    "# loss      consumer-detected overrun / torn / identity-rejected records",
    "# grid      nextCell cursor, era, discontinuity restarts, stranded frames",
    "#",
    "# WHAT TO READ:",
    "#   frames stays 0 while playing   -> Reader is not publishing V14",
    "#   frames climbs, cells stays 0   -> Main drains but emits no cells",
    "#   cells climbs, mask f= flat     -> cells are not reaching the engine",
    "#   LEGACY != 0                    -> both paths are feeding the engine",
    "#   held climbs after STOP         -> the verdict is frozen, not retired",
    "#   stale large                    -> identity mismatch, records rejected",
};

} // namespace

NemroAudioProcessor::NemroAudioProcessor(std::string segmentName)
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      sharedMemory(std::move(segmentName))
{
    // WAV (default), AIFF, FLAC, Ogg-Vorbis, the system's CoreAudio formats
    // where there are any, MP3: the readers of reference and stem files.
    formatManager.registerBasicFormats();

    for (int i = 0; i < kNumStems; ++i)
        stems[i].name = "Stem " + juce::String(i + 1);
    for (int i = 0; i < kNumReferences; ++i)
        references[i].number = i + 1;
    baselineStem.clear();

    buildupEngine.reset();
    refreshAudioTexts();

    // A missing or foreign segment is not an error: the channel queries and the
    // pump open it again when they find it unmapped.
    sharedMemory.openReadOnly();

    spectralClock.startTimer(kSpectralClockMs);
}

NemroAudioProcessor::~NemroAudioProcessor()
{
    // The editor's loads and measurements use the slots and engines: cancel them and wait
    // for them before anything goes (not under the message-thread lock: they post to it).
    slotWorkers.shutdown();
    // JUCE's Linux wrappers run the plug-in's message thread beside the host's thread, and the
    // host may destroy us from its own: hold the message thread while the clock stops and the
    // weak references clear, so no timer or posted callback runs into a half-destroyed object.
    const juce::MessageManagerLock messageThread;
    spectralClock.stopTimer();
    masterReference.clear();
    sharedMemory.close();
}

void NemroAudioProcessor::SpectralClock::timerCallback()
{
    processor.spectralClockTick();
}

void NemroAudioProcessor::spectralClockTick()
{
    refreshAudioTexts();
    pumpSpectralEngines();
}

juce::AudioProcessorEditor* NemroAudioProcessor::createEditor()
{
    return new NemroPluginEditor(*this);
}

void NemroAudioProcessor::startProbe()
{
    if (probeEnabled)
        return;
    if (juce::SystemStats::getEnvironmentVariable("NEMRO_V14_PROBE", {}) != "1")
        return;
    probeEnabled = true;
    // The temporary folder is shared by every user: the file is started afresh through the
    // safe writer (a planted link is never written through; owner-only), and every pump
    // appends to it only while it is still our own plain file.
    const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const std::filesystem::path folder = temp.getFullPathName().toStdString();
    probeFile = folder / "nemro_v14_probe_main.txt";
    if (nemro::platform::replaceFileSafely(probeFile, probeLegend()) != nemro::platform::FileWrite::Written)
        probeFile.clear();
    // Removing a name never follows a link.
    std::error_code ignored;
    std::filesystem::remove(folder / "nemro_v14_probe_reader.txt", ignored);
}

const std::string& NemroAudioProcessor::probeLegend()
{
    static const std::string legend = [] {
        std::string text;
        for (const char* line : kProbeLegend)
            text.append(line).append("\n");
        return text;
    }();
    return legend;
}

void NemroAudioProcessor::prepareToPlay(double sampleRate, int)
{
    // A host that reports no usable rate gets the analyzer's own fallback.
    fs = (std::isfinite(sampleRate) && sampleRate > 1000.0) ? sampleRate : 48000.0;
    hostSampleRate.store(fs);

    // 1-2. Master analyzer and a new master capture.
    masterAnalyzer.prepare(fs, 2, masterConfig);
    nemro::measurement_v2::CaptureMetadata metadata;
    metadata.captureId = 0;
    metadata.captureGeneration = captureGeneration.load(std::memory_order_acquire);
    metadata.sourceKind = nemro::measurement_v2::SourceKind::Master;
    metadata.sourceId = "master";
    metadata.transportStartSample = timeInSamples.load(std::memory_order_relaxed);
    metadata.transportEndSample = -1;
    masterAnalyzer.reset(metadata);

    // 3. Runtime probe switch.
    startProbe();

    // 4. Master ERB tap.
    masterErbTap.ring = &masterErbRing;
    masterErbTap.armed = false;
    masterAnalyzer.erbSink = &MasterErbTap::sink;
    masterAnalyzer.erbSinkContext = &masterErbTap;
    erbTransport.captureStarted(masterErbRing, masterAnalyzer.metadata.captureId, metadata.captureGeneration);

    // 5. ERB intake.
    {
        const juce::ScopedLock sl(engineLock);
        erbConsumer.prepare(masterConfig.fftSize, masterConfig.hopSize, fs);
    }

    // 6. Live records.
    liveSnapshots.resetAll(nemro::measurement_v2::RealtimeSnapshot());
    masterErbBands.resetAll(MasterErbBands());

    // 7. The 400 ms loudness window.
    windowLength = std::max(1, static_cast<int>(std::lround(0.4 * fs)));
    loudnessWindow.assign(static_cast<std::size_t>(windowLength), 0.0);
    windowIndex = 0;
    windowSum = 0.0;
    integratedGate.reset();
    gatingCountdown = windowLength;
    transientEnvelope = 0.0f;

    // 8. Spectrum windows and FIFOs.
    for (int i = 0; i < kSpectrumSize; ++i)
        hannWindow[static_cast<std::size_t>(i)] = static_cast<float>(
            0.5 * (1.0 - std::cos(2.0 * juce::MathConstants<double>::pi * i / (kSpectrumSize - 1))));
    std::fill(displayFifo.begin(), displayFifo.end(), 0.0f);
    displayFifoIndex = 0;
    std::fill(bandFifo.begin(), bandFifo.end(), 0.0f);
    bandFifoIndex = 0;
    for (int b = 0; b < 7; ++b)
    {
        smoothedBandFractions[b] = 0.0;
        bandFractions[b] = 0.0f;
        bandLevels[b] = -70.0f;
    }
    smoothedBandsInitialised = false;

    // 9. K-weighting: the same standard-exact design the analyzer uses.
    nemro::measurement_v2::StreamingAnalyzer::designKWeighting(fs, kShelf[0], kHighPass[0]);
    kShelf[1] = kShelf[0];
    kHighPass[1] = kHighPass[0];

    refreshAudioTexts();
}
