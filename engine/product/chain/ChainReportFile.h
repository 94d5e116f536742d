#pragma once

// The chain report: the text of a ChainReport, the Readers' trace rows read back from
// "chain_reader.tsv", and the writing of "chain_report.txt". The chat panel calls
// writeChainReport with the NEMRO data folder and the request's expectation and refusals;
// everything here is plain C++ and runs on the message thread.

#include "engine/product/chain/ChainAudit.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nemro::chain
{
inline constexpr const char* kReaderTraceFileName = "chain_reader.tsv";
inline constexpr const char* kReportFileName = "chain_report.txt";
inline constexpr const char* kReaderTraceHeader = "# NEMRO chain trace -- Reader hops PRODUCER and PUBLISH";

/** How much of "chain_reader.tsv" is read at most: its newest bytes, where the publication
    that the main plug-in read last is found. Readers keep appending until the next arming,
    so the file has no size of its own to trust. */
constexpr std::uint64_t kReaderFileReadBound = 32ull * 1024ull * 1024ull;

/** The report text, "\n" line ends. */
std::string formatReport (const ChainReport& report);

/** The Readers' rows as the report reads them. */
struct ReaderRows
{
    std::vector<TraceRecord> records;   // good rows, in file order
    std::uint64_t droppedNoted = 0;     // sum of the "# dropped " notes (saturating)
    std::uint64_t malformed = 0;        // rows (or drop notes) that did not parse
    std::uint64_t unfinishedLines = 0;  // a last line without "\n": still being appended
    std::uint64_t bytesSkipped = 0;     // oldest bytes beyond the read bound, not read
};

/** Parses the text of "chain_reader.tsv". A last line without "\n" is a row a Reader is
    still writing: it is counted in unfinishedLines and not read. */
ReaderRows parseReaderRows (std::string_view text);

/** Reads and parses "chain_reader.tsv" at `path`, at most its newest `bound` bytes (the cut
    line at the start of that window is skipped and counted as skipped bytes). A missing or
    unreadable file, or anything that is not a regular file (a link too), gives no rows. */
ReaderRows readReaderRows (const std::filesystem::path& path,
                           std::uint64_t bound = kReaderFileReadBound);

/** Builds and judges the report from the drained ring records and the Readers' rows: audit,
    ring drops, self test, malformed rows and Reader drop notes. */
ChainReport assembleChainReport (std::vector<TraceRecord> ringRecords, const ReaderRows& readerRows,
                                 std::uint64_t ringDropped, std::uint32_t generation,
                                 const ChainExpectation& expectation,
                                 const std::vector<RefusalRecord>& refusals);

/** Writes `text` to `file` with every "\n" as "\r\n", UTF-8 without byte-order mark,
    through platform::replaceFileSafely (an exclusively created temporary file of an
    unpredictable name that then replaces the target; owner-only). Returns false on failure. */
bool writeTextFileCrlf (const std::filesystem::path& file, const std::string& text);

/** The chain report after an evidence-path request. Does nothing and touches no file when the
    ring is not armed. Otherwise reads the Readers' rows from `nemroFolder`, drains the ring,
    judges the report, disarms the ring and writes "chain_report.txt" into `nemroFolder`
    (created when missing). Returns true when a report was written. */
bool writeChainReport (const std::filesystem::path& nemroFolder, std::uint32_t currentGeneration,
                       const ChainExpectation& expectation, const std::vector<RefusalRecord>& refusals);

/** The Analyze action's part for a traced capture: arms the ring for `generation` and
    replaces "chain_reader.tsv" in `nemroFolder` with its header line. Returns false when the
    file could not be written (the ring is armed all the same). */
bool startTracedCapture (const std::filesystem::path& nemroFolder, std::uint32_t generation);

/** The "NEMRO" folder in the user's application-data folder, as JUCE resolves it:
    ~/Library/Application Support/NEMRO on macOS, ~/.config/NEMRO elsewhere. Empty when no
    home folder is known. */
std::filesystem::path defaultNemroFolder();
} // namespace nemro::chain
