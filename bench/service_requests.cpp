// The advice service as the system sees it, one nemro-service program after another in the same
// run (by default the one built beside this benchmark; give others to compare): each forwards to
// an upstream of this program's own on loopback.
//  - CPU per request: the program's own CPU time (user and system, all its threads, from
//    /proc/PID/stat), and its minor page faults (memory touched anew), per POST /ai of a Full
//    Mix request, one after another, for two sizes: the
//    requests the product engine builds (a fake data source: the master, 7 or 17 Readers and 3
//    references, with the canonical snapshot), about 0.5 and 1.2 MB: the sizes of the plug-in's
//    Full Mix evidence alone and of its whole request with the snapshot.
//  - Its resident memory while idle after those, its peak (VmHWM) under the worst one local
//    caller and the upstream can send at once (tests/service/WorstLoad.h) for 15 s, and what it
//    keeps resident 5 s after that load ends. A program past 3 GiB is stopped there.
// Target: CPU per request below d10db53's for both sizes (the service before its memory
// bounds); the peak at most 256 MiB; idle again near its idle figure.
//
// Run: build/bench/bench_service_requests [runs, default 100] [nemro-service ...]

#include "chat/text/EvidenceRequest.h"
#include "engine/evidence/CanonicalSnapshot.h"
#include "engine/product/ProductOrchestrator.h"
#include "tests/engine/product/ProductTestSupport.h"
#include "tests/service/ServiceChild.h"
#include "tests/service/WorstLoad.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace
{
using namespace nemro::service::test;

// A Full Mix Analyze's request body as the plug-in sends it, from `readers` live Readers.
std::string fullMixRequest(int readers)
{
    using namespace nemro::product;
    product_test::FakeSource source;
    for (int chip = 1; chip <= readers; ++chip)
        source.live.emplace_back(chip, "Channel " + std::to_string(chip));
    source.references = { 1, 2, 3 };
    ProductOrchestratorV2 orchestrator(source);
    Decision decision;
    decision.dispatch = true;
    decision.route = FULLMIX_ANALYZE;
    ActionInput input;
    input.route = FULLMIX_ANALYZE;
    input.genre = "Techno";
    input.has_capture = true;
    input.session_id = "bench";
    const Outcome outcome = orchestrator.execute(decision, input, true);
    nemro::chat::EvidenceBody body;
    body.kind = "analyze";
    body.content = nemro::chat::kEvidenceAnalyzeContent;
    body.subjectKey = outcome.binding.subject_key;
    body.snapshotJson = nemro::canon::toJson(nemro::canon::dumpBox(orchestrator.box));
    body.langDirective = "Answer in English.";
    for (const auto& subject : outcome.package.subjects)
        body.chipTypes.push_back({ subject.display_name, subject.is_master ? "master" : "kick", false });
    body.evidenceJson = outcome.evidence_json;
    return nemro::chat::evidenceRequestBody(body);
}

double cpuSeconds(pid_t pid)
{
    return static_cast<double>(processStat(pid, 14) + processStat(pid, 15)) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Figures
{
    std::string program;
    double cpuMs[2] = { 0, 0 };
    double faults[2] = { 0, 0 };   // minor page faults per request
    long idleKiB = 0, peakKiB = 0, keptKiB = 0;
    bool stopped = false;
};

Figures measure(const std::string& program, const std::vector<std::string>& requests, int runs)
{
    Figures figures;
    figures.program = program;
    FakeUpstream upstream;
    upstream.keepsBodies = false;
    ScratchHome home;
    Child child({ program, "--port", "0", "--upstream", upstream.endpoint() },
                { { "HOME", home.path }, { "NEMRO_SERVICE_UPSTREAM", "" } });
    std::smatch match;
    if (!child.readUntil("listening on", 10) || !std::regex_search(child.output, match, std::regex("127\\.0\\.0\\.1:(\\d+)")))
    {
        std::printf("%s did not start:\n%s\n", program.c_str(), child.output.c_str());
        return figures;
    }
    const int port = std::stoi(match[1]);
    std::thread drainer([fd = child.fd] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0)
        {
        }
    });
    const std::string pid = std::to_string(child.pid);

    for (std::size_t size = 0; size < requests.size(); ++size)
    {
        const std::string request = post(port, "/ai", requests[size]);
        for (int i = 0; i < 5; ++i)
            roundTrip(port, request);
        const double before = cpuSeconds(child.pid);
        const long faultsBefore = processStat(child.pid, 10);
        int answered = 0;
        for (int i = 0; i < runs; ++i)
            answered += statusOf(roundTrip(port, request)) == 200 ? 1 : 0;
        figures.cpuMs[size] = 1e3 * (cpuSeconds(child.pid) - before) / runs;
        figures.faults[size] = static_cast<double>(processStat(child.pid, 10) - faultsBefore) / runs;
        if (answered != runs)
            std::printf("  %s: only %d of %d requests of %zu bytes answered 200\n", program.c_str(), answered, runs,
                        requests[size].size());
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    figures.idleKiB = residentKiB(pid);

    {
        WorstLoad load(upstream);
        load.start(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end && !figures.stopped)
        {
            if (residentKiB(pid) > (3L << 20))
            {
                figures.stopped = true;
                figures.peakKiB = residentKiB(pid, "VmHWM:");
                ::kill(child.pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!figures.stopped)
    {
        figures.peakKiB = residentKiB(pid, "VmHWM:");
        upstream.answerWith([](httplib::Response& r) { r.set_content(FakeUpstream::completion("ok"), "application/json"); });
        std::this_thread::sleep_for(std::chrono::seconds(5));
        figures.keptKiB = residentKiB(pid);
        ::kill(child.pid, SIGTERM);
    }
    child.finish(20);
    drainer.join();
    return figures;
}
} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::vector<std::string> programs(argv + std::min(argc, 2), argv + argc);
    if (programs.empty())
        programs.push_back(kProgram);
    const std::vector<std::string> requests = { fullMixRequest(7), fullMixRequest(17) };
    std::printf("POST /ai of Full Mix requests of %zu and %zu bytes, %d each, forwarded to a local upstream\n",
                requests[0].size(), requests[1].size(), runs);
    std::vector<Figures> all;
    for (const std::string& program : programs)
        all.push_back(measure(program, requests, runs));
    std::printf("\n%-60s %12s %12s %10s %14s %12s %17s\n", "program", "CPU/request", "CPU/request", "idle", "peak (worst)",
                "idle after", "faults/request");
    std::printf("%-60s %9.2f MB %9.2f MB\n", "", static_cast<double>(requests[0].size()) / 1e6,
                static_cast<double>(requests[1].size()) / 1e6);
    for (const Figures& f : all)
    {
        const std::string shown = f.program.size() > 60 ? "..." + f.program.substr(f.program.size() - 57) : f.program;
        std::printf("%-60s %9.2f ms %9.2f ms %6ld MiB %10ld MiB%s %8ld MiB %8.0f %8.0f\n", shown.c_str(), f.cpuMs[0],
                    f.cpuMs[1], f.idleKiB / 1024, f.peakKiB / 1024, f.stopped ? "+" : " ", f.keptKiB / 1024, f.faults[0],
                    f.faults[1]);
    }
    std::printf("target: peak at most 256 MiB; \"+\": stopped there, at 3 GiB\n");
    return 0;
}
