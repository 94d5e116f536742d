/*
 * Gathers the trace records of one capture from the in-process ring and from the Readers'
 * tab-separated trace file, runs the chain audit over them and writes the report as CRLF text into
 * the NEMRO folder. startTracedCapture arms the ring for a generation and restarts the reader file
 * with its header. Later, writeChainReport reads the tail of that file up to a bound, drains the
 * ring, assembles the report, disarms and writes the result. Reader rows are parsed strictly: a
 * damaged row is counted with the drops rather than read in part. Drop notes, malformed rows and
 * records beyond int range all add to report.dropped with saturation.
 */
#include "engine/product/chain/ChainReportFile.h"

#include "engine/product/chain/ChainSelfTest.h"
#include "engine/platform/SafeFile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include <pwd.h>
#include <unistd.h>

namespace nemro::chain
{
namespace
{
namespace fs = std::filesystem;

// Clamps at the uint64 maximum so that counts added from several sources never wrap to a small
// number; for example, max - 1 plus 5 gives max.
std::uint64_t saturatingAdd (std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::string number (std::uint64_t n) { return std::to_string (n); }
std::string number (int n) { return std::to_string (n); }

// --- strict field parsing ----------------------------------------------------------------
// A row is machine-written; a column that is not exactly a number means a damaged row, and
// a damaged row is refused rather than read as whatever prefix happens to parse.

bool parseUnsigned (std::string_view field, std::uint64_t max, std::uint64_t& out)
{
    if (field.empty())
        return false;

    std::uint64_t value = 0;

    for (const char c : field)
    {
        // Only ASCII digits pass, so a sign, a space or a decimal point anywhere makes the whole
        // field invalid.
        if (c < '0' || c > '9')
            return false;

        const auto digit = static_cast<std::uint64_t> (c - '0');

        // Checks before multiplying that value * 10 + digit stays within max. With max 255 and
        // value 25, digit 6 is refused because (255 - 6) / 10 = 24 < 25, while digit 5 gives 250 /
        // 10 = 25 and 255 is accepted.
        if (value > (max - digit) / 10)
            return false;

        value = value * 10 + digit;
    }

    out = value;
    return true;
}

bool parseSigned (std::string_view field, std::int64_t min, std::int64_t max, std::int64_t& out)
{
    bool negative = false;

    // One leading sign is allowed. A lone "-" leaves an empty field, which parseUnsigned refuses.
    if (! field.empty() && (field.front() == '-' || field.front() == '+'))
    {
        negative = field.front() == '-';
        field.remove_prefix (1);
    }

    constexpr auto kLargest = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;

    // The magnitude may reach 2^63 so that the int64 minimum can be read; a positive 2^63 is
    // refused just below.
    if (! parseUnsigned (field, kLargest + 1u, magnitude))
        return false;

    std::int64_t value = 0;

    // Negates as -(magnitude - 1) - 1 so that a magnitude of 2^63 becomes the int64 minimum
    // without overflowing a signed negation; "-0" gives 0.
    if (negative)
        value = magnitude == 0 ? 0 : -static_cast<std::int64_t> (magnitude - 1u) - 1;
    else if (magnitude > kLargest)
        return false;
    else
        value = static_cast<std::int64_t> (magnitude);

    if (value < min || value > max)
        return false;

    out = value;
    return true;
}

bool parseDouble (std::string_view field, double& out)
{
    char buffer[64];

    // The field must fit in 63 characters plus the terminator. Leading blanks are refused because
    // strtod would silently skip them.
    if (field.empty() || field.size() >= sizeof (buffer) || field.front() == ' ' || field.front() == '\t')
        return false;

    std::memcpy (buffer, field.data(), field.size());
    buffer[field.size()] = '\0';

    char* end = nullptr;
    const double value = std::strtod (buffer, &end);

    // strtod must consume the whole field, so "1.5x" or a trailing space is refused rather than
    // read as 1.5.
    if (end != buffer + field.size())
        return false;

    out = value;
    return true;
}

bool parseRow (std::string_view line, TraceRecord& record)
{
    // Up to eleven slots: ten columns plus one empty one left by a trailing tab. Reaching a
    // twelfth field refuses the row at the check below.
    std::string_view fields[11];
    std::size_t count = 0;
    std::size_t start = 0;

    for (;;)
    {
        const auto tab = line.find ('\t', start);
        const auto end = tab == std::string_view::npos ? line.size() : tab;

        if (count == 11)
            return false;

        fields[count++] = line.substr (start, end - start);

        if (tab == std::string_view::npos)
            break;

        start = tab + 1;
    }

    // One tab after the tenth field with nothing behind it is tolerated.
    if (count == 11 && fields[10].empty())
        count = 10;

    if (count != 10)
        return false;

    std::uint64_t generation = 0, identity = 0, sequence = 0;
    std::int64_t hop = 0, decimals = 0;
    double value = 0.0;

    // The columns are generation, identity, hop, subject, metric, unit, value, decimals, text and
    // sequence. Hop is limited to 1..6 so it can index a chain's hop arrays. Generation and
    // sequence must fit uint32, and decimals must fit int32.
    if (! parseUnsigned (fields[0], std::numeric_limits<std::uint32_t>::max(), generation)
        || ! parseUnsigned (fields[1], std::numeric_limits<std::uint64_t>::max(), identity)
        || ! parseSigned (fields[2], 1, 6, hop)
        || ! parseDouble (fields[6], value)
        || ! parseSigned (fields[7], std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max(), decimals)
        || ! parseUnsigned (fields[9], std::numeric_limits<std::uint32_t>::max(), sequence))
        return false;

    // Resets the record first so that fields left unset keep their defaults, such as text when its
    // column is "-".
    record = TraceRecord();
    record.generation = static_cast<std::uint32_t> (generation);
    record.identity = identity;
    record.hop = static_cast<std::uint8_t> (hop);
    copyField (record.subject, kSubjectSize, fields[3].data(), fields[3].size());
    copyField (record.metric, kMetricSize, fields[4].data(), fields[4].size());
    copyField (record.unit, kUnitSize, fields[5].data(), fields[5].size());
    record.value = value;
    record.decimals = static_cast<std::int32_t> (decimals);

    // "-" in the text column means the record carried no printed text.
    if (fields[8] != "-")
        copyField (record.text, kTextSize, fields[8].data(), fields[8].size());

    record.sequence = static_cast<std::uint32_t> (sequence);
    return true;
}

std::string homeFolder()
{
    // HOME wins when it is set and non-empty; otherwise the password database entry for the real
    // user id is used. The result is empty when neither yields a folder, including when the entry
    // does not fit the 4096-byte buffer.
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home != '\0')
        return home;

    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];

    if (getpwuid_r (getuid(), &entry, buffer, sizeof (buffer), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr)
        return found->pw_dir;

    return {};
}
} // namespace

// --- report text -------------------------------------------------------------------------

std::string formatReport (const ChainReport& report)
{
    std::string out;
    auto line = [&out] (const std::string& text)
    {
        out += text;
        out += '\n';
    };

    // Counts cover declared chains only. A chain adds one to withDisagreement however many of its
    // links disagree, because the loop stops at the first.
    int completed = 0, withDisagreement = 0, undeclared = 0;

    for (const auto& chain : report.chains)
    {
        if (! chain.expected)
        {
            ++undeclared;
            continue;
        }

        if (isComplete (chain))
            ++completed;

        for (const auto& link : chain.links)
        {
            if (link.verdict == DISAGREES)
            {
                ++withDisagreement;
                break;
            }
        }
    }

    // Counts observed hops 1..6. The master ladder touches four hops (producer, box, evidence,
    // payload) and the chip ladder all six, which gives the "/4" or "/6" printed below.
    auto observedHops = [] (const MetricChain& chain)
    {
        int n = 0;

        for (int hop = 1; hop <= 6; ++hop)
            if (chain.hops[hop].observed)
                ++n;

        return n;
    };

    const auto& route = report.expectation.route;

    line ("NEMRO CHAIN AGREEMENT REPORT");
    line ("============================");
    line ("capture generation : " + number (std::uint64_t (report.generation)));
    line ("route              : " + (route.empty() ? std::string ("(not declared)") : route));
    line ("chains EXPECTED    : " + number (std::uint64_t (report.expectation.expected.size())));
    line ("  completed        : " + number (completed));
    line ("  refused by name  : " + number (report.chainsRefused()));
    line ("  UNEXPLAINED      : " + number (report.chainsUnexplained()));
    line ("with disagreement  : " + number (withDisagreement));
    line ("observed, not expected : " + number (undeclared));
    line ("dropped records    : " + number (report.dropped));

    if (report.readerBytesSkipped != 0)
        line ("reader rows skipped: the oldest " + number (report.readerBytesSkipped)
              + " byte(s) of chain_reader.tsv were beyond the read bound and were not read");

    if (report.readerUnfinishedLines != 0)
        line ("reader rows pending: " + number (report.readerUnfinishedLines)
              + " unfinished line(s) at the end of chain_reader.tsv were still being written and were not read");

    line (std::string ("self test          : ")
          + (! report.selfTestRan      ? "NOT RUN -- this report cannot claim proof"
             : report.selfTestPassed   ? "every check fired against its seeded violation"
                                       : "AT LEAST ONE CHECK DID NOT FIRE"));
    line ("");
    line (std::string ("PRODUCT PATH PROVEN : ") + (report.productPathProven() ? "YES" : "NO"));
    line ("");
    line ("HOP COVERAGE");

    // A coverage line is PROVEN only when at least one link agrees and none disagree; a line with
    // zero agreements, even if it has no disagreements, stays UNPROVEN.
    for (const auto& coverage : report.hopCoverage())
        line (std::string ("  ") + hopName (coverage.from) + " -> " + hopName (coverage.to)
              + "  agrees " + number (coverage.agrees) + ", disagrees " + number (coverage.disagrees)
              + ", not observed " + number (coverage.notObserved)
              + (coverage.agrees > 0 && coverage.disagrees == 0 ? "   [PROVEN]" : "   [UNPROVEN]"));

    line ("");
    line ("EXPECTED CHAINS");

    for (const auto& chain : report.chains)
    {
        if (! chain.expected)
            continue;

        const auto name = "  " + chain.subject + " / " + chain.metric;

        // A refused chain prints its reason instead of hop counts and links.
        if (chain.refused)
        {
            line (name + "  REFUSED -- " + chain.refusalReason);
            continue;
        }

        line (name + " (" + chain.unit + ")  " + number (observedHops (chain)) + "/"
              + (usesMasterLadder (chain) ? "4" : "6") + " hops"
              + (isComplete (chain) ? "  PROVEN" : "  UNPROVEN"));

        // Only links that did not agree are listed beneath their chain.
        for (const auto& link : chain.links)
            if (link.verdict != AGREES)
                line (std::string ("      ") + hopName (link.from) + " -> " + hopName (link.to) + ": "
                      + (link.verdict == DISAGREES ? "DISAGREES" : "NOT_OBSERVED"));
    }

    if (undeclared > 0)
    {
        line ("");
        line ("OBSERVED BUT NOT DECLARED (informational)");
        line ("  The box holds everything the product has measured; the request");
        line ("  contract declared only what THIS request must carry. These were");
        line ("  observed and were never expected, so they are not counted for or");
        line ("  against the proof in either direction.");

        for (const auto& chain : report.chains)
            if (! chain.expected)
                line ("  " + chain.subject + " / " + chain.metric + "  " + number (observedHops (chain))
                      + " hop(s)");
    }

    const auto blockers = report.blockers();

    if (! blockers.empty())
    {
        line ("");
        line ("BLOCKERS (" + number (std::uint64_t (blockers.size())) + ")");

        for (const auto& blocker : blockers)
            line ("  - " + blocker);
    }

    return out;
}

// --- the Readers' rows -------------------------------------------------------------------

ReaderRows parseReaderRows (std::string_view text)
{
    // "# dropped N" lines carry the Reader's own drop counts. Other "#" lines, such as the header,
    // are skipped.
    static constexpr std::string_view kDropped = "# dropped ";
    ReaderRows rows;
    std::size_t position = 0;

    while (position < text.size())
    {
        const auto newline = text.find ('\n', position);

        // Reading stops here, so at most one unfinished line is ever reported.
        if (newline == std::string_view::npos)
        {
            // A Reader appends whole "\n"-ended rows; a last line without one is a row still
            // being written, possibly cut inside a number, so it is not read.
            rows.unfinishedLines = 1;
            break;
        }

        auto line = text.substr (position, newline - position);
        position = newline + 1;

        // Strips a trailing CR so that CRLF-ended rows parse the same as LF-ended ones.
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);

        if (line.empty())
            continue;

        if (line.substr (0, kDropped.size()) == kDropped)
        {
            std::uint64_t count = 0;

            // An unparseable drop count is counted as one malformed row, so the loss is still
            // visible in the dropped total.
            if (parseUnsigned (line.substr (kDropped.size()), std::numeric_limits<std::uint64_t>::max(), count))
                rows.droppedNoted = saturatingAdd (rows.droppedNoted, count);
            else
                ++rows.malformed;

            continue;
        }

        if (line.front() == '#')
            continue;

        TraceRecord record;

        if (parseRow (line, record))
            rows.records.push_back (record);
        else
            ++rows.malformed;
    }

    return rows;
}

ReaderRows readReaderRows (const std::filesystem::path& path, std::uint64_t bound)
{
    std::error_code error;

    // A link at the name is not ours to read.
    if (path.empty() || ! fs::is_regular_file (fs::symlink_status (path, error)))
        return {};

    std::ifstream in (path, std::ios::binary);

    if (! in)
        return {};

    // Finds the size by seeking to the end; an empty file, or a failed tellg that returns -1,
    // yields empty rows.
    in.seekg (0, std::ios::end);
    const auto end = static_cast<std::streamoff> (in.tellg());

    if (end <= 0)
        return {};

    const auto size = static_cast<std::uint64_t> (end);
    // Keeps only the last bound bytes. With size 1000 and bound 300, firstWanted is 700 and
    // firstRead is 699. If byte 699 is a newline, the cut is 1, skipped is 700 and the window
    // starts on a whole line. Otherwise the partial line is cut away too.
    const auto firstWanted = size > bound ? size - bound : 0;

    // Start one byte early: when that byte ends a line, the window starts on a whole line.
    const auto firstRead = firstWanted > 0 ? firstWanted - 1 : 0;
    std::string buffer (static_cast<std::size_t> (size - firstRead), '\0');
    in.seekg (static_cast<std::streamoff> (firstRead));
    in.read (buffer.data(), static_cast<std::streamsize> (buffer.size()));
    // Shrinks the buffer to what was actually read, which can be less than planned if the file
    // shrank after it was measured.
    buffer.resize (static_cast<std::size_t> (in.gcount() > 0 ? in.gcount() : 0));

    std::string_view view (buffer);
    std::uint64_t skipped = 0;

    if (firstWanted > 0)
    {
        const auto newline = view.find ('\n');
        const auto cut = newline == std::string_view::npos ? view.size() : newline + 1;
        skipped = firstRead + cut;
        view.remove_prefix (cut);
    }

    auto rows = parseReaderRows (view);
    rows.bytesSkipped = skipped;
    return rows;
}

// --- the report ----------------------------------------------------------------------------

ChainReport assembleChainReport (std::vector<TraceRecord> ringRecords, const ReaderRows& readerRows,
                                 std::uint64_t ringDropped, std::uint32_t generation,
                                 const ChainExpectation& expectation,
                                 const std::vector<RefusalRecord>& refusals)
{
    // Ring records come before reader rows. This order decides where undeclared chains appear,
    // since they are listed in order of appearance.
    auto records = std::move (ringRecords);
    records.insert (records.end(), readerRows.records.begin(), readerRows.records.end());

    // buildReport takes an int count, so anything above INT_MAX is clamped here and counted as
    // dropped below.
    const auto count = records.size() > static_cast<std::size_t> (INT_MAX)
                           ? INT_MAX
                           : static_cast<int> (records.size());

    auto report = buildReport (records.empty() ? nullptr : records.data(), count, generation,
                               expectation, refusals);
    // Set after buildReport, which always leaves dropped at 0.
    report.dropped = ringDropped;

    // The self test runs on every assembly, so a report built here always has selfTestRan set.
    const auto selfTest = runSelfTest();
    report.selfTestRan = true;
    report.selfTestPassed = selfTest.allPassed;

    report.dropped = saturatingAdd (report.dropped, readerRows.malformed);
    report.dropped = saturatingAdd (report.dropped, readerRows.droppedNoted);

    // Records beyond what buildReport can take are lost to the audit as surely as a drop.
    if (records.size() > static_cast<std::size_t> (count))
        report.dropped = saturatingAdd (report.dropped, records.size() - static_cast<std::size_t> (count));

    report.readerBytesSkipped = readerRows.bytesSkipped;
    report.readerUnfinishedLines = readerRows.unfinishedLines;
    return report;
}

bool writeTextFileCrlf (const std::filesystem::path& file, const std::string& text)
{
    // Reserves room for the text plus roughly one CR per 32 characters; the string still grows if
    // there are more lines.
    std::string crlf;
    crlf.reserve (text.size() + text.size() / 32 + 16);

    for (const char c : text)
    {
        // Each '\n' gets a '\r' in front of it.
        if (c == '\n')
            crlf += '\r';

        crlf += c;
    }

    return platform::replaceFileSafely (file, crlf) == platform::FileWrite::Written;
}

bool writeChainReport (const std::filesystem::path& nemroFolder, std::uint32_t currentGeneration,
                       const ChainExpectation& expectation, const std::vector<RefusalRecord>& refusals)
{
    auto& r = ring();

    // When the ring is disabled, nothing is read, drained or disarmed, and no report is written.
    if (! r.isEnabled())
        return false;

    const auto readerRows = nemroFolder.empty() ? ReaderRows()
                                                : readReaderRows (nemroFolder / kReaderTraceFileName);
    auto records = drain();
    // The drop count is loaded after the drain, so it includes drops that happened up to that
    // point.
    const auto ringDropped = r.droppedCount.load (std::memory_order_relaxed);

    const auto report = assembleChainReport (std::move (records), readerRows, ringDropped,
                                             currentGeneration, expectation, refusals);
    // Disarms even when there is no folder; in that case the report is built but discarded and
    // false is returned.
    disarm();

    if (nemroFolder.empty())
        return false;

    std::error_code error;
    // A directory creation error is ignored; a folder that could not be made surfaces as a failed
    // write.
    fs::create_directories (nemroFolder, error);

    return writeTextFileCrlf (nemroFolder / kReportFileName, formatReport (report));
}

bool startTracedCapture (const std::filesystem::path& nemroFolder, std::uint32_t generation)
{
    // Arms the ring even without a folder, so ring records are still collected for the capture.
    arm (generation);

    if (nemroFolder.empty())
        return false;

    std::error_code error;
    fs::create_directories (nemroFolder, error);

    // Started afresh with its header: a new file takes the name, so a link planted there is
    // replaced, never written through.
    return platform::replaceFileSafely (nemroFolder / kReaderTraceFileName, std::string (kReaderTraceHeader) + "\n")
           == platform::FileWrite::Written;
}

std::filesystem::path defaultNemroFolder()
{
    const auto home = homeFolder();

    if (home.empty())
        return {};

#if defined(__APPLE__)
    return fs::path (home) / "Library" / "Application Support" / "NEMRO";
#else
    // JUCE's application-data folder on Linux: an XDG_CONFIG_HOME entry of
    // ~/.config/user-dirs.dirs that names an existing folder, else ~/.config.
    fs::path base = fs::path (home) / ".config";
    // When user-dirs.dirs is missing, getline fails at once and base stays ~/.config.
    std::ifstream dirs (fs::path (home) / ".config" / "user-dirs.dirs");
    std::string text;

    while (std::getline (dirs, text))
    {
        std::string_view entry (text);

        while (! entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix (1);

        // Only lines that begin, after leading blanks, with XDG_CONFIG_HOME are considered.
        if (entry.substr (0, 15) != "XDG_CONFIG_HOME")
            continue;

        const auto equals = entry.find ('=');

        if (equals == std::string_view::npos)
            continue;

        std::string value (entry.substr (equals + 1));

        while (! value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        while (! value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.erase (0, 1);
        // Strips quotes only when the first and last characters are the same quote mark.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr (1, value.size() - 2);

        // Replaces each "$HOME" with the home path. The search resumes after the inserted text, so
        // a home path that itself contains "$HOME" is not expanded again.
        for (auto at = value.find ("$HOME"); at != std::string::npos; at = value.find ("$HOME", at + home.size()))
            value.replace (at, 5, home);

        std::error_code error;

        // The first entry that names an existing directory wins; any later entries are ignored.
        if (! value.empty() && fs::is_directory (value, error))
        {
            base = value;
            break;
        }
    }

    return base / "NEMRO";
#endif
}
} // namespace nemro::chain
