#pragma once

// The answer the service gives when no AI model can be asked: a clearly labelled, plain list
// of the measurements that the plug-in's own evidence marks as outside their genre ranges.
// Nothing is inferred; what the evidence does not say is not said.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nemro::service
{

enum class OfflineReason
{
    NoUpstream,   // the service has no upstream
    NoKey         // the upstream is remote and neither the plug-in nor the service has a key
};

/** Why a request with `key` (the plug-in's, else the service's) gets the offline answer
    from a service with this upstream; nothing when it can be forwarded. A loopback upstream
    (a local model server) needs no key. */
std::optional<OfflineReason> offlineReasonFor(const std::string& upstream, const std::string& key);

/** The longest answer text, whatever the request holds: names and lines are cut to what a
    reader can use, and past the first 40 lines the rest are only counted ("and N more"). */
inline constexpr std::size_t kMaxOfflineAnswerBytes = 32u << 10;

/** One measurement of the evidence as the request gives it (a member of another type counts
    as missing, as does a text that is not a string). */
struct MeasurementFacts
{
    std::string status, source, metric, unit, display, direction;
    std::optional<double> value;
    std::optional<long long> decimals;   // when an integer
    bool range = false;                  // its tolerance is an object with "lo" and "hi"
    std::optional<double> lo, hi;        // those that are numbers
};

/** What the offline answer takes from a request's evidence (its "nemro" envelope's slot
    "evidence_v1"), told as the request is read, one part at a time: a fixed amount whatever
    the evidence holds (the counts, the first lines, the first subjects' names). A part told
    again replaces what it told before, as a member named twice counts as its last value. */
class OfflineEvidence
{
public:
    /** The subjects whose names are kept, at most (the plug-in sends up to 36); the lines of
        subjects beyond them name their source key. */
    static constexpr std::size_t kMaxNamedSubjects = 256;

    /** A new evidence object: nothing of an earlier one counts. */
    void reset() { *this = OfflineEvidence {}; }
    void genre(std::string_view text);
    /** The measurements begin (an array), or are not an array. */
    void beginMeasurements();
    void noMeasurements();
    void measurement(const MeasurementFacts& facts);
    /** The subjects begin: the names told before are forgotten. */
    void beginSubjects();
    void subject(const std::string& key, std::string_view displayName);

private:
    friend std::string offlineAnswerText(const OfflineEvidence& evidence, OfflineReason reason);
    struct Line
    {
        std::string source;   // as given: named by its subject when the answer is written
        std::string rest;     // " metric: display unit, above the range lo to hi unit"
    };
    bool measured = false;    // "measurements" is an array
    std::string genreName;
    int judged = 0;
    int outside = 0;
    std::vector<Line> lines;
    std::map<std::string, std::string, std::less<>> names;
};

/** The answer text for a request whose evidence is `evidence` (nothing told: none). */
std::string offlineAnswerText(const OfflineEvidence& evidence, OfflineReason reason);

} // namespace nemro::service
