#pragma once

// The routing step before the orchestrator runs: an Analyze button press or a typed question
// becomes a Decision. Routing never guesses: a question that cannot be tied to a subject, or to a
// capture that exists, is refused with a sentence that says why, and the subject of a question
// follows what the question names, not the tab. Message thread.

#include "engine/product/ProductDataSource.h"
#include "engine/product/ResponseHistory.h"
#include "engine/product/Routes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nemro::product
{
/** True when one of `words` (a null-terminated list) occurs in `text` as plain bytes. No case
    folding: callers lower-case the text, the lists are lower-case. */
bool containsAny(const std::string& text, const char* const* words);
/** True when `word` (not empty) occurs in `text` with no letter or digit (ASCII) directly before
    or after it; an occurrence that fails goes on searching after it. */
bool containsWord(const std::string& text, const std::string& word);
/** `text` with A-Z lower-cased; every other byte as it is. */
std::string lowerCased(std::string text);

/** What the routing step reads once per request. */
struct RoutingFacts
{
    Route route = STEM_ANALYZE; // the ActionInput route
    std::int32_t chip = 0;      // the ActionInput chip
    std::vector<std::pair<int, std::string>> chip_names;
    std::vector<int> loaded_references;
    bool previous_available = false;
    bool has_capture = false;
};

struct FollowUpRouterV2
{
    static bool mentionsReferenceComparison(const std::string& q);
    static bool mentionsChangeSinceLast(const std::string& q);
    static bool mentionsSpectrum(const std::string& q);
    static bool mentionsDismissal(const std::string& q);

    /** A previous package exists for the subject of the request: one is filed under the route's
        key whose capture generation is neither 0 nor the capture most recently started. */
    static bool previousAvailable(const ActionInput& input, const history::HistoryStoreV2& history, bool isAnalyze);
    /** The facts of one request, read from the data source and the history. */
    static RoutingFacts facts(const ActionInput& input, const IProductDataSource& source,
                              const history::HistoryStoreV2& history, bool isAnalyze);

    /** The Decision of the Analyze button. */
    static Decision routeAnalyze(const ActionInput& input, const RoutingFacts& facts);
    /** The Decision of a typed question (input.question). */
    static Decision routeQuestion(const ActionInput& input, const RoutingFacts& facts);
};

inline constexpr const char* kStemAnalyzeWithoutChip = "Stem Analyze with no chip selected.";
inline constexpr const char* kEmptyQuestion = "empty question: nothing to route.";
inline constexpr const char* kSpectrumWithoutCapture =
    "the Spectrum view has no Analyze of its own -- it reads the capture taken on Full Mix or Mastering, and "
    "neither has been analysed yet. Run Analyze on Full Mix or Mastering, then ask here. Refused rather than "
    "answered from live meter state.";
inline constexpr const char* kFollowUpWithoutCapture =
    "no Analyze has run in this context, so there is no capture for a follow-up to be about. Refused here rather "
    "than answered from live meter state.";
inline constexpr const char* kComparisonWithoutReference =
    "the question asks for a reference comparison, but no reference is loaded. Refused rather than sent: a "
    "comparison request with nothing to compare against produces comparison prose with no reference behind it.";
inline constexpr const char* kNoPreviousPackage =
    "the question asks what changed, but no previous package exists for this subject. The current capture is "
    "still answered; the comparison is reported as unavailable rather than inferred.";
inline constexpr const char* kStemFollowUpWithoutChip =
    "a stem follow-up needs a chip, and neither the tab nor the question names one.";
} // namespace nemro::product
