// Readers in real separate processes. The test binary starts copies of itself
// that run only ReaderProcessChild.Run: each constructs a ReaderAudioProcessor
// on the test's segment, plays audio through it with a playing play head,
// reports its slot and channel name, and then follows commands:
//   "tick"  run the 500 ms timer duty once, play a few blocks, report again
//   "quit"  destroy the processor (releasing the slot) and exit
// Commands arrive on descriptor 3, reports leave on descriptor 4.

#include "engine/platform/MonotonicClock.h"
#include "reader/SegmentAccess.h"
#include "tests/Sanitizers.h"
#include "tests/reader/plugin/ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The parent copies its environment into each child from here.
extern char** environ;

using namespace nemro::reader;
using namespace nemro::reader::test;

namespace
{
// A child is recognised by this variable, whose value is the segment name it must use.
constexpr const char* kChildSegmentVariable = "NEMRO_READER_TEST_CHILD_SEGMENT";
constexpr int kCommandFd = 3;
constexpr int kReportFd = 4;

void playBlocks (ReaderAudioProcessor& processor, TestPlayHead& head, int blocks)
{
    for (int block = 0; block < blocks; ++block)
    {
        juce::AudioBuffer<float> buffer = makeStereoSignal (512, static_cast<int> (head.position));
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        head.position += 512;
    }
}

// Sends "<slot> <channel name>\n". A short write ends the child with status 3, which the parent
// sees as a failed exit.
void report (const ReaderAudioProcessor& processor)
{
    const std::string line = std::to_string (processor.getSlotIndex()) + " " + processor.getChannelName().toStdString() + "\n";
    if (::write (kReportFd, line.data(), line.size()) != static_cast<ssize_t> (line.size()))
        std::_Exit (3);
}

// Reads one byte at a time so nothing after the newline is consumed. It returns false on timeout,
// poll error, end of file or read error. The timeout applies to each byte, not to the whole line.
bool readLine (int fd, std::string& line, int timeoutMs)
{
    line.clear();
    for (;;)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, timeoutMs) <= 0)
            return false;
        char c = 0;
        if (::read (fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

/** One Reader process started by the test. */
struct Child
{
    // -1 marks a child that was not started or whose pipes are closed.
    pid_t pid = -1;
    int commands = -1;   // write end
    int reports = -1;    // read end

    bool send (const char* command) const
    {
        const std::string line = std::string (command) + "\n";
        return ::write (commands, line.data(), line.size()) == static_cast<ssize_t> (line.size());
    }

    // Splits "<slot> <name>" at the first space; a line without a space counts as a failure.
    bool receive (int& slot, std::string& channelName) const
    {
        std::string line;
        if (! readLine (reports, line, nemro::test::waitLimitMs (20000)))
            return false;
        const auto space = line.find (' ');
        if (space == std::string::npos)
            return false;
        slot = std::atoi (line.substr (0, space).c_str());
        channelName = line.substr (space + 1);
        return true;
    }

    // Safe to call twice: closed descriptors are set back to -1.
    void closePipes()
    {
        if (commands >= 0)
            ::close (commands);
        if (reports >= 0)
            ::close (reports);
        commands = reports = -1;
    }
};

std::string selfPath()
{
    char path[4096] = {};
    // Reads the running binary's path on Linux. A failure gives an empty path, and the spawn below
    // then fails.
    const ssize_t n = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    return n > 0 ? std::string (path, static_cast<std::size_t> (n)) : std::string();
}

Child spawnReader (const std::string& segmentName)
{
    Child child;
    int commandPipe[2];
    int reportPipe[2];
    // On failure the returned Child keeps pid -1, which the test asserts against.
    if (::pipe (commandPipe) != 0 || ::pipe (reportPipe) != 0)
        return child;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child gets the read end of the command pipe as descriptor 3 and the write end of the
    // report pipe as 4. Its stdout and stderr go to /dev/null, keeping its test output out of the
    // parent's.
    posix_spawn_file_actions_adddup2 (&actions, commandPipe[0], kCommandFd);
    posix_spawn_file_actions_adddup2 (&actions, reportPipe[1], kReportFd);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> environment;
    // Any inherited copy of the segment variable is dropped, so the child sees exactly one, naming
    // this segment.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind (kChildSegmentVariable, 0) != 0)
            environment.emplace_back (*e);
    environment.push_back (std::string (kChildSegmentVariable) + "=" + segmentName);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back (entry.data());
    envp.push_back (nullptr);

    std::string exe = selfPath();
    // The child runs only the Run test, which acts as a Reader.
    std::string filter = "--gtest_filter=ReaderProcessChild.Run";
    char* argv[] = { exe.data(), filter.data(), nullptr };
    pid_t pid = -1;
    const int rc = posix_spawn (&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (commandPipe[0]);
    ::close (reportPipe[1]);
    if (rc != 0)
    {
        ::close (commandPipe[1]);
        ::close (reportPipe[0]);
        return child;
    }
    child.pid = pid;
    child.commands = commandPipe[1];
    child.reports = reportPipe[0];
    return child;
}
} // namespace

// The body of a Reader process; skipped in a normal run.
TEST (ReaderProcessChild, Run)
{
    const char* segment = std::getenv (kChildSegmentVariable);
    if (segment == nullptr)
        GTEST_SKIP() << "only runs inside a process started by ReaderProcesses";

    // The processor needs JUCE set up in this process too.
    juce::ScopedJuceInitialiser_GUI juceInit;
    ReaderAudioProcessor::Options options;
    options.segmentName = segment;
    auto processor = std::make_unique<ReaderAudioProcessor> (options);
    TestPlayHead head;
    processor->setPlayHead (&head);
    // 512-frame blocks; the 20 played before the first report set the slot's write counter to 20.
    processor->prepareToPlay (48000.0, 512);
    playBlocks (*processor, head, 20);
    report (*processor);

    std::string command;
    // The loop ends on "quit", on 60 s without a command, or when the parent's end of the pipe
    // closes.
    while (readLine (kCommandFd, command, nemro::test::waitLimitMs (60000)))
    {
        if (command == "tick")
        {
            processor->timerCallback();
            playBlocks (*processor, head, 5);
            report (*processor);
        }
        else if (command == "quit")
        {
            break;
        }
    }
    // The processor is destroyed so the slot is released. std::_Exit then ends the process without
    // gtest's remaining output or static destructors.
    processor.reset();
    std::_Exit (0);
}

TEST (ReaderProcesses, ThirtyTwoProcessesOwnDistinctSlotsAndTheThirtyThirdTakesOverADeadOnesSlot)
{
    ScopedSegmentName name;
    std::vector<Child> children;
    // One process per slot, each racing for a slot on the same segment.
    for (int i = 0; i < kNumSlots; ++i)
    {
        children.push_back (spawnReader (name.get()));
        ASSERT_GT (children.back().pid, 0);
    }

    std::map<int, std::size_t> ownerOfSlot;
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        int slot = -2;
        std::string channelName;
        ASSERT_TRUE (children[i].receive (slot, channelName)) << "child " << i;
        ASSERT_GE (slot, 0);
        // A Reader with slot s is named "Channel s+1".
        EXPECT_EQ (channelName, "Channel " + std::to_string (slot + 1));
        // emplace fails if two processes report the same slot.
        EXPECT_TRUE (ownerOfSlot.emplace (slot, i).second) << "slot " << slot << " taken twice";
    }
    EXPECT_EQ (ownerOfSlot.size(), static_cast<std::size_t> (kNumSlots));

    RawMapping raw (name.get());
    ASSERT_TRUE (raw.ok());
    // Each slot shows as active with exactly the 20 blocks its owner played, and the segment
    // carries schema version 18.
    EXPECT_EQ (raw.layout().header.schemaVersion, 18u);
    for (int s = 0; s < kNumSlots; ++s)
    {
        EXPECT_EQ (raw.slot (s).activeFlag, 1u) << s;
        EXPECT_EQ (raw.slot (s).writeCounter, 20u) << s;
        EXPECT_EQ (std::string (raw.slot (s).name), "Channel " + std::to_string (s + 1));
    }

    // Every owner renews its lease before the 33rd arrives (starting 32 processes can take
    // longer than a lease on a loaded or sanitized machine).
    for (auto& child : children)
    {
        int slot = -2;
        std::string channelName;
        // A tick runs the timer duty, which renews the lease, and waits for the report so the
        // renewal is done before going on.
        ASSERT_TRUE (child.send ("tick"));
        ASSERT_TRUE (child.receive (slot, channelName));
    }

    Child late = spawnReader (name.get());
    ASSERT_GT (late.pid, 0);
    int lateSlot = -2;
    std::string lateName;
    ASSERT_TRUE (late.receive (lateSlot, lateName));
    // With every slot owned and renewed, the 33rd gets no slot and keeps the default name "Channel
    // 1".
    EXPECT_EQ (lateSlot, -1);
    EXPECT_EQ (lateName, "Channel 1");

    // The owner of slot 5 dies without releasing it.
    Child& victim = children[ownerOfSlot.at (5)];
    // late is pushed into children further down, which can reallocate the vector and leave victim
    // dangling.
    const pid_t victimPid = victim.pid;   // the vector grows below; keep no reference into it
    ::kill (victim.pid, SIGKILL);
    ::waitpid (victim.pid, nullptr, 0);
    victim.closePipes();
    // SIGKILL skips the destructor, so ownerId stays set.
    EXPECT_EQ (raw.slot (5).ownerId != 0u, true) << "a killed owner leaves its slot owned";

    // Its lease is now older than 10 s (written into the segment instead of
    // waiting); every living owner renews its own.
    for (auto& child : children)
    {
        if (child.pid == victimPid)
            continue;
        int slot = -2;
        std::string channelName;
        ASSERT_TRUE (child.send ("tick"));
        ASSERT_TRUE (child.receive (slot, channelName));
    }
    // Slot 5's heartbeat is moved 10001 ms into the past, just past the 10 s lease. This happens
    // only after the others have renewed, so slot 5 is the only stale one.
    seg::store (raw.slot (5).heartbeatMs, static_cast<std::uint64_t> (nemro::platform::nowMs() - 10001.0));

    // On its tick the late Reader takes over slot 5. The write counter restarts and reads 5, the
    // blocks played after the tick, while the name stays "Channel 1".
    ASSERT_TRUE (late.send ("tick"));
    ASSERT_TRUE (late.receive (lateSlot, lateName));
    EXPECT_EQ (lateSlot, 5);
    EXPECT_EQ (lateName, "Channel 1") << "a reclaimed slot brings no new name";
    EXPECT_EQ (std::string (raw.slot (5).name), "Channel 1");
    EXPECT_EQ (raw.slot (5).activeFlag, 1u);
    EXPECT_EQ (raw.slot (5).writeCounter, 5u);

    // Everybody leaves; every slot is free again.
    children.push_back (late);
    // late is handled like the other children here; the killed child is skipped since it was
    // already reaped.
    for (auto& child : children)
    {
        if (child.pid == victimPid)
            continue;
        child.send ("quit");
        int status = 0;
        ::waitpid (child.pid, &status, 0);
        // Exit status 0 means the child quit cleanly, with no failed report write.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        child.closePipes();
    }
    // Every slot, slot 5 included, must have its owner cleared once all processes have left.
    for (int s = 0; s < kNumSlots; ++s)
        EXPECT_EQ (raw.slot (s).ownerId, 0u) << s;
}
