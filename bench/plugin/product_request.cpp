// One Analyze's request product on the message thread, on the Full Mix and the Mastering route:
// the box filled by the plug-in's data source from the master, 32 live Readers on a private
// segment and 3 measured references, the evidence package built and sealed, its wire JSON, and
// the canonical snapshot of the box.
// Prints the mean and worst of each part and of the whole in the thread's CPU time, and the size
// of the wire JSON.
// Target: the whole at most 20 ms on one core.
//
// Run: build/bench/bench_product_request [repetitions, default 200]

#include "engine/evidence/CanonicalSnapshot.h"
#include "engine/product/FollowUpRouter.h"
#include "engine/product/ProductOrchestrator.h"
#include "processor/PluginProcessor.h"
#include "processor/ProductDataSourceV2.h"
#include "reader/ReaderChannel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Returns the CPU time used by the calling thread alone, in seconds, so time that other threads or
// processes get does not count in the figures.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Adds the seconds to the nanoseconds scaled by 1e-9; for example, 2 s and 500000000 ns give
    // 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A host play head that always reports playing at the sample held in position; main advances
// position by one block after each processBlock, so the processor sees a moving transport.
struct PlayingHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(position);
        return info;
    }
    juce::int64 position = 0;
};

// Collects one part's timings over all runs: the sum gives the mean and the largest single sample
// gives the worst.
struct Figure
{
    double total = 0.0;
    double worst = 0.0;
    void add(double seconds)
    {
        total += seconds;
        worst = std::max(worst, seconds);
    }
    void print(const char* what, int runs) const
    {
        // Prints in milliseconds, with the mean taken as total divided by runs; for example, 200
        // runs totalling 0.8 s print 4.000 ms.
        std::printf("  %-26s mean %7.3f ms, worst %7.3f ms\n", what, 1e3 * total / runs, 1e3 * worst);
    }
};

// A mix-like test signal: a few partials and some noise, one seed per source.
void fillSignal(juce::AudioBuffer<float>& buffer, double rate, std::int64_t start, unsigned seed)
{
    // A new generator for each call, so calls with the same seed repeat the same noise from its
    // start whatever start is.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    // The fundamental is one of seven multiples of 55 Hz chosen by seed modulo 7; for example,
    // seed 1 gives 110 Hz and seed 100 gives 55 * 3 = 165 Hz.
    const double base = 55.0 * (1.0 + (seed % 7));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Time comes from the absolute sample index start + i, so blocks filled one after
            // another continue the same waveform without a phase jump.
            const double t = static_cast<double>(start + i) / rate;
            // The fundamental at 0.3 plus its third harmonic at 0.1; with noise of at most 0.05,
            // no sample goes past 0.45.
            const double v = 0.3 * std::sin(2.0 * M_PI * base * t) + 0.1 * std::sin(2.0 * M_PI * base * 3.0 * t);
            buffer.setSample(c, i, static_cast<float>(v) + noise(random));
        }
}
} // namespace

int main(int argc, char** argv)
{
    // An argument that is zero, negative or not a number (atoi gives 0) is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int readers = 32;

    juce::ScopedJuceInitialiser_GUI juce;
    // The process id in the name keeps concurrent runs on separate shared-memory segments;
    // shm_unlink at the end removes this one.
    const std::string segment = "/nemro_bench_product_" + std::to_string(::getpid());
    {
        // The processor and the Readers live in this inner scope, so they are destroyed before the
        // segment is unlinked.
        NemroAudioProcessor processor(segment);
        PlayingHead head;
        processor.setPlayHead(&head);
        processor.prepareToPlay(rate, block);
        processor.pumpSpectralEngines(); // maps the segment
        processor.bumpCaptureGeneration();

        nemro::reader::ReaderChannel::Options options;
        options.segmentName = segment;
        std::vector<std::unique_ptr<nemro::reader::ReaderChannel>> channels;
        for (int r = 0; r < readers; ++r)
        {
            // Every Reader opens the same segment named in options.
            channels.push_back(std::make_unique<nemro::reader::ReaderChannel>(options));
            channels.back()->prepare(rate);
        }

        // Ten seconds of audio through the master and every Reader.
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        nemro::reader::TransportState transport;
        transport.positionReported = true;
        transport.isPlaying = true;
        transport.hasTimeInSamples = true;
        // 10 s at 48 kHz in 512-frame blocks is 480000 / 512 = 937.5, which truncates to 937
        // blocks.
        const int blocks = static_cast<int>(10.0 * rate / block);
        for (int b = 0; b < blocks; ++b)
        {
            const std::int64_t start = static_cast<std::int64_t>(b) * block;
            transport.timeInSamples = start;
            for (int r = 0; r < readers; ++r)
            {
                // Reader r uses seed r + 1, so each of the 32 Readers writes a different signal
                // while all of them share one buffer that is refilled before each write.
                fillSignal(buffer, rate, start, static_cast<unsigned>(r + 1));
                channels[static_cast<std::size_t>(r)]->analyzeAndWrite(buffer.getArrayOfReadPointers(), 2, block,
                                                                       transport);
            }
            // The buffer is refilled with the master's own seed after the Readers have used it, so
            // processBlock gets master content and not the last Reader's.
            fillSignal(buffer, rate, start, 100);
            processor.processBlock(buffer, midi);
            head.position += block;
            // Every 40 blocks, about 0.43 s of audio (40 * 512 / 48000), the engines are pumped
            // and each Reader sends a heartbeat.
            if (b % 40 == 0)
            {
                processor.pumpSpectralEngines();
                for (auto& channel : channels)
                    channel->heartbeatTick();
            }
        }
        // A last pump and heartbeat after the loop, so blocks after the last multiple of 40 are
        // also taken in before the references are measured.
        processor.pumpSpectralEngines();
        for (auto& channel : channels)
            channel->heartbeatTick();

        // Three references, each measured from 30 s of its own audio.
        for (int r = 0; r < 3; ++r)
        {
            juce::AudioBuffer<float> audio(2, static_cast<int>(30.0 * rate));
            fillSignal(audio, rate, 0, static_cast<unsigned>(200 + r));
            nemro::measurement_v2::MeasurementSnapshot measured;
            // The measurement runs outside the lock; only the copy into the processor's reference
            // slot is made under refStemLock.
            processor.analyzeBufferV2(audio, rate, measured, nemro::measurement_v2::SourceKind::Reference,
                                      "ref:" + juce::String(r + 1), -1);
            const juce::ScopedLock sl(processor.refStemLock);
            auto& reference = processor.references[r];
            reference.path = "/music/reference" + juce::String(r + 1) + ".wav";
            reference.loaded = true;
            reference.snapshot = measured;
            reference.hasSnapshot = true;
        }

        using namespace nemro::product;
        ProductDataSourceV2 source(processor);
        ProductOrchestratorV2 orchestrator(source);
        // Both routes share the same source and orchestrator, so the orchestrator's history from
        // the first route's runs carries into the second route.
        for (const Route route : { FULLMIX_ANALYZE, MASTERING_ANALYZE })
        {
            ActionInput input;
            input.route = route;
            input.genre = "Tech House";
            input.skill = INTERMEDIATE;
            input.session_id = "bench";

            // whole is timed on its own, with the orchestrator's execute, so its figure is not the
            // sum of the four parts.
            Figure fill, build, wire, snapshot, whole;
            std::size_t wireBytes = 0;
            std::size_t snapshotBytes = 0;
            // Overwritten on every run, so the printed chip count and byte sizes come from the
            // last run.
            int chips = 0;
            int failed = 0;
            for (int run = 0; run < runs; ++run)
            {
                // The Readers' 500 ms timers keep their leases (measuring the references takes longer).
            for (auto& channel : channels)
                channel->heartbeatTick();
            // The routing facts and decision are computed outside the timed spans; the decision is
            // stored on the orchestrator because both checkPlan and execute read it.
            const auto facts = FollowUpRouterV2::facts(input, source, orchestrator.history, true);
                orchestrator.last_decision = FollowUpRouterV2::routeAnalyze(input, facts);

                // The parts one by one (as the orchestrator runs them) ...
                double t0 = threadCpuSeconds();
                nemro::box_v2::MeasurementBoxV2 box;
                box.setCapture(source.captureId(), source.captureGeneration());
                std::vector<std::string> refusals;
                source.fillBox(box, refusals);
                box.sealed = true;
                double t1 = threadCpuSeconds();
                fill.add(t1 - t0);
                // Turns the stored decision and the input into the plan whose request the builder
                // works from.
                const auto plan = checkPlan(orchestrator.last_decision, input);
                nemro::evidence::EvidenceBuilder builder;
                // The builder holds pointers to the box and the tolerances, which must stay alive
                // through buildUnsealed; the box lasts until the end of this run.
                builder.box = &box;
                builder.provider = &source.tolerances();
                auto package = builder.buildUnsealed(plan.request);
                package.sealed = true;
                double t2 = threadCpuSeconds();
                build.add(t2 - t1);
                nemro::wire::WireRouting routing;
                routing.route = routeName(input.route);
                // Only whether this serialization succeeds is kept; the wire size printed comes
                // from execute's outcome instead.
                const auto serialized = nemro::wire::EvidenceWireV1().serialize(package, routing);
                double t3 = threadCpuSeconds();
                wire.add(t3 - t2);
                const std::string canonical = nemro::canon::toJson(nemro::canon::dumpBox(box, nullptr));
                double t4 = threadCpuSeconds();
                snapshot.add(t4 - t3);
                // A failed serialization counts once, and a failed execute below adds one more, so
                // failed can reach twice runs.
                failed += serialized.ok ? 0 : 1;

                // ... and the whole request as the pane makes it.
                t0 = threadCpuSeconds();
                // Runs the whole request through the orchestrator with the same decision and input
                // as the part-by-part timings, then snapshots the orchestrator's own box.
                const Outcome outcome = orchestrator.execute(orchestrator.last_decision, input, true);
                const std::string whole_snapshot = nemro::canon::toJson(nemro::canon::dumpBox(orchestrator.box, nullptr));
                whole.add(threadCpuSeconds() - t0);
                failed += outcome.ok ? 0 : 1;
                wireBytes = outcome.evidence_json.size();
                snapshotBytes = whole_snapshot.size();
                // Counts the Readers whose chip_ingested flag is true in the orchestrator's box
                // after the last run.
                chips = static_cast<int>(std::count(orchestrator.box.chip_ingested.begin(),
                                                    orchestrator.box.chip_ingested.end(), true));
            }

            std::printf("%s request product: master, %d live Readers (%d ingested), 3 references, %d runs\n",
                        routeName(route), readers, chips, runs);
            fill.print("box fill", runs);
            build.print("evidence build", runs);
            wire.print("wire", runs);
            snapshot.print("canonical snapshot", runs);
            whole.print("execute + snapshot", runs);
            std::printf("  target: execute + snapshot at most 20 ms on one core\n");
            // Adds a warning if any serialization or execute failed in any run of this route.
            std::printf("  wire JSON: %zu bytes, canonical snapshot: %zu bytes%s\n", wireBytes, snapshotBytes,
                        failed > 0 ? " (SOME REQUESTS FAILED)" : "");
        }
        // Releases the Readers before the processor leaves scope, ahead of the segment being
        // unlinked.
        channels.clear();
    }
    ::shm_unlink(segment.c_str());
    return 0;
}
