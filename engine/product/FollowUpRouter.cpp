/*
 * Turns an Analyze press or a typed question into a Decision by testing a lower-cased copy of the
 * question for fixed phrases. facts() reads the per-request data once: chip names, loaded
 * references, and whether an earlier package is filed. routeAnalyze and routeQuestion then read
 * only those facts and the input. routeQuestion checks in a fixed order: empty question,
 * dismissal, missing capture, reference comparison, spectrum wording, named chips, change since
 * last, then missing chip. Each refusal returns with dispatch left false, except
 * kNoPreviousPackage, which is added while the request still dispatches.
 */
#include "engine/product/FollowUpRouter.h"

#include "engine/product/ByteClass.h"

#include <algorithm>

namespace nemro::product
{
// A null list pointer gives false; the loop stops at the nullptr sentinel. Matching is plain
// substring search, so "match" also hits "matches".
bool containsAny(const std::string& text, const char* const* words)
{
    for (; words != nullptr && *words != nullptr; ++words)
        if (text.find(*words) != std::string::npos)
            return true;
    return false;
}

bool containsWord(const std::string& text, const std::string& word)
{
    if (word.empty())
        return false;
    // Example: "kick" in "kicks and kick". The hit at 0 fails because 's' follows it, so the
    // search resumes at 4 and finds 10. There ' ' precedes it and 14 is the end of the text, so
    // the result is true.
    std::size_t at = text.find(word);
    while (at != std::string::npos)
    {
        const std::size_t end = at + word.size();
        const bool startsClear = at == 0 || !bytes::isAlnum(text[at - 1]);
        const bool endsClear = end >= text.size() || !bytes::isAlnum(text[end]);
        if (startsClear && endsClear)
            return true;
        at = text.find(word, end);
    }
    return false;
}

std::string lowerCased(std::string text)
{
    for (char& c : text)
        c = bytes::toLower(c);
    return text;
}

bool FollowUpRouterV2::mentionsReferenceComparison(const std::string& q)
{
    // Both lists must hit: a reference word alone or a comparison word alone is not enough. " vs "
    // needs a space on each side.
    static const char* const kRef[] = { "reference", "ref 1", "ref 2", "ref 3", "ref1", "ref2", "ref3", nullptr };
    static const char* const kCmp[] = { "compare", "comparison", "versus",      " vs ",       "against",
                                        "match",   "closer",     "like the",    "sound like", "difference",
                                        nullptr };
    return containsAny(q, kRef) && containsAny(q, kCmp);
}

bool FollowUpRouterV2::mentionsChangeSinceLast(const std::string& q)
{
    static const char* const kW[] = { "since last",         "since the last",  "what changed",   "did it change",
                                      "did that change",    "any change",      "compared to before",
                                      "before and after",   "is it better",    "did it improve", "improved",
                                      "got worse",          "reanalyze",       "re-analyze",     "analyse again",
                                      "analyze again",      nullptr };
    return containsAny(q, kW);
}

bool FollowUpRouterV2::mentionsSpectrum(const std::string& q)
{
    static const char* const kW[] = { "spectrum", "spectral", "frequency response", "fft",
                                      "goniometer", "erb", "band curve", nullptr };
    return containsAny(q, kW);
}

bool FollowUpRouterV2::mentionsDismissal(const std::string& q)
{
    static const char* const kW[] = { "stop telling me", "stop mentioning", "don't mention", "dont mention",
                                      "ignore that",     "drop that",        "leave it",      "not interested in",
                                      "stop suggesting", nullptr };
    return containsAny(q, kW);
}

bool FollowUpRouterV2::previousAvailable(const ActionInput& input, const history::HistoryStoreV2& history,
                                         bool isAnalyze)
{
    // The history is keyed by the route's twin of the requested kind, so an Analyze and its
    // follow-up share one subject key.
    const Route route = isAnalyze ? analyzeTwin(input.route) : followUpTwin(input.route);
    const std::string key = routeSubjectKey(route, input.chip);
    if (key.empty())
        return false;
    const history::SubjectHistory* filed = history.find({ routeContext(route), key });
    if (filed == nullptr || !filed->has_last)
        return false;
    const std::uint32_t generation = filed->last_package.capture_generation;
    // Generation 0 means no capture. A package from the armed generation belongs to the capture
    // now being taken, not an earlier one.
    return generation != 0 && generation != history.armed_generation;
}

RoutingFacts FollowUpRouterV2::facts(const ActionInput& input, const IProductDataSource& source,
                                     const history::HistoryStoreV2& history, bool isAnalyze)
{
    // Each source and history read happens here once, so both route functions see one consistent
    // set of facts.
    RoutingFacts f;
    f.route = input.route;
    f.chip = input.chip;
    f.chip_names = source.chipNames();
    f.loaded_references = source.loadedReferences();
    f.previous_available = previousAvailable(input, history, isAnalyze);
    f.has_capture = input.has_capture;
    return f;
}

Decision FollowUpRouterV2::routeAnalyze(const ActionInput& input, const RoutingFacts& facts)
{
    Decision d;
    d.route = analyzeTwin(input.route);
    // Only a stem Analyze needs a chip; a chip of 0 or below refuses before dispatch is set.
    if (d.route == STEM_ANALYZE)
    {
        if (input.chip <= 0)
        {
            d.refusals.emplace_back(kStemAnalyzeWithoutChip);
            return d;
        }
        d.chip = input.chip;
    }
    d.compare_with_previous = facts.previous_available;
    d.dispatch = true;
    return d;
}

Decision FollowUpRouterV2::routeQuestion(const ActionInput& input, const RoutingFacts& facts)
{
    Decision d;
    // This relies on the Routes enumeration order. Values from FULLMIX_ANALYZE to
    // REFERENCE_COMPARE become their follow-up twin with chip 0; any other value is a stem route
    // and keeps the tab's chip.
    const auto tab = static_cast<unsigned>(input.route);
    if (tab >= FULLMIX_ANALYZE && tab <= REFERENCE_COMPARE)
    {
        d.route = followUpTwin(input.route);
        d.chip = 0;
    }
    else
    {
        d.route = STEM_FOLLOWUP;
        d.chip = input.chip;
    }

    if (input.question.empty())
    {
        d.refusals.emplace_back(kEmptyQuestion);
        return d;
    }
    // Lower-cased once so every phrase list, all lower-case, can be matched directly.
    const std::string q = lowerCased(input.question);

    // Dismissal is tested before the capture check, so a topic can be dismissed with no capture.
    // The topic keeps the question's original casing.
    if (mentionsDismissal(q))
    {
        d.action = 1;
        d.topic = input.question;
        d.dispatch = true;
        return d;
    }

    if (!facts.has_capture)
    {
        // The spectrum sentence is chosen only when the resolved route is SPECTRUM_FOLLOWUP.
        d.refusals.emplace_back(d.route == SPECTRUM_FOLLOWUP ? kSpectrumWithoutCapture : kFollowUpWithoutCapture);
        return d;
    }

    if (mentionsReferenceComparison(q))
    {
        std::vector<std::int32_t> named;
        // Example: "compare with ref 2 and ref3" names {2,3}. Without an explicit number, every
        // loaded reference is used.
        for (int n = 1; n <= 3; ++n)
        {
            const std::string digit = std::to_string(n);
            if (containsWord(q, "ref " + digit) || containsWord(q, "ref" + digit)
                || containsWord(q, "reference " + digit))
                named.push_back(n);
        }
        if (named.empty())
            named.assign(facts.loaded_references.begin(), facts.loaded_references.end());
        if (named.empty())
        {
            d.refusals.emplace_back(kComparisonWithoutReference);
            return d;
        }
        // A reference comparison overrides the tab's route and never compares with the previous
        // package.
        d.route = REFERENCE_COMPARE;
        d.chip = 0;
        d.references = std::move(named);
        d.compare_with_previous = false;
        d.dispatch = true;
        return d;
    }

    // Spectrum wording redirects only from these four routes; on Mastering or stem tabs the route
    // is kept.
    if (mentionsSpectrum(q)
        && (input.route == FULLMIX_ANALYZE || input.route == FULLMIX_FOLLOWUP || input.route == STEMS_OVERVIEW
            || input.route == SPECTRUM_FOLLOWUP))
    {
        d.route = SPECTRUM_FOLLOWUP;
        d.chip = 0;
    }

    // Names shorter than three bytes are skipped, and the rest must match as whole words. Example:
    // "is the kick loud" with a chip named "Kick" gives that chip. Sorting and unique leave each
    // chip once.
    std::vector<std::int32_t> named;
    for (const auto& [chip, name] : facts.chip_names)
    {
        const std::string lower = lowerCased(name);
        if (lower.size() >= 3 && containsWord(q, lower))
            named.push_back(chip);
    }
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    // A single named chip replaces the tab's chip on a stem follow-up; two or more names leave the
    // tab's chip. On Mastering every named chip becomes supporting; other routes ignore the names.
    if (d.route == STEM_FOLLOWUP && named.size() == 1 && named.front() != input.chip)
        d.chip = named.front();
    else if (d.route == MASTERING_FOLLOWUP)
        d.supporting_chips = named;

    if (mentionsChangeSinceLast(q))
    {
        // Without a previous package, the refusal is recorded but the current capture is still
        // answered.
        d.compare_with_previous = facts.previous_available;
        if (!facts.previous_available)
            d.refusals.emplace_back(kNoPreviousPackage);
    }

    // Checked last, after a named chip could have filled in a missing tab chip.
    if (d.route == STEM_FOLLOWUP && d.chip < 1)
    {
        d.refusals.emplace_back(kStemFollowUpWithoutChip);
        return d;
    }
    d.dispatch = true;
    return d;
}
} // namespace nemro::product
