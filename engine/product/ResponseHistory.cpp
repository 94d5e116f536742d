/*
 * Strips markdown markers from an answer, cuts the cleaned text into titled sections that take
 * their subject identity from the request's binding, and files sealed evidence packages and
 * answers in a per-subject history. splitSections reads clean's output line by line and asks
 * isHeading about each trimmed line. The store keys subjects by context and subject text.
 * recordPackage and recordResponse each answer a missing subject by appending one line to the
 * store's refusals, and file nothing. Dismissed topics live in a second map keyed by subject key
 * alone.
 */
#include "engine/product/ResponseHistory.h"

#include "engine/product/ByteClass.h"
#include "engine/product/Routes.h"

#include <algorithm>

namespace nemro::render
{
namespace
{
namespace bytes = nemro::product::bytes;

// Drops leading, then trailing, isSpace bytes; the second loop stops at begin, so an all-space
// line yields an empty string.
std::string trimmed(const std::string& line)
{
    std::size_t begin = 0, end = line.size();
    while (begin < end && bytes::isSpace(line[begin]))
        ++begin;
    while (end > begin && bytes::isSpace(line[end - 1]))
        --end;
    return line.substr(begin, end - begin);
}

// Callers pass an already trimmed line. "Notes:" and "LOW END" are headings, "Low end" is not, and
// "---" is not because it has no letter.
bool isHeading(const std::string& line)
{
    if (line.empty() || line.size() > 80)
        return false;
    if (line.back() == ':')
        return true;
    const bool letters = std::any_of(line.begin(), line.end(), bytes::isAlpha);
    const bool lower = std::any_of(line.begin(), line.end(), bytes::isLower);
    return letters && !lower;
}
} // namespace

std::string RendererV2::clean(const std::string& answer)
{
    std::string out;
    out.reserve(answer.size());
    const std::size_t n = answer.size();
    std::size_t i = 0;
    while (i < n)
    {
        const char c = answer[i];
        // Hashes only count at the text's start or right after a newline: "## Mix" becomes "Mix",
        // while "#5", or a bare "###" at the very end, is copied unchanged.
        if (c == '#' && (i == 0 || answer[i - 1] == '\n'))
        {
            std::size_t end = i;
            while (end < n && answer[end] == '#')
                ++end;
            if (end < n && answer[end] == ' ')
                i = end + 1;   // the marker and its one space go
            else
            {
                out.append(answer, i, end - i);
                i = end;
            }
            continue;
        }
        // Markers are removed in pairs, so a lone "*" survives and "***" keeps its last star;
        // "__init__" becomes "init". A whole backtick run goes at once, so "```cpp" leaves "cpp".
        if ((c == '*' || c == '_') && i + 1 < n && answer[i + 1] == c)
        {
            i += 2;
            continue;
        }
        if (c == '`')
        {
            while (i < n && answer[i] == '`')
                ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::vector<RenderedSection> RendererV2::splitSections(const std::string& text, const ResponseBinding& binding)
{
    // Only Stem and Mastering answers with a subject key carry it into their sections; every other
    // case gets chip 0 and an empty key, so a Full Mix answer's sections stay unbound.
    const bool bound = (binding.context == nemro::product::STEM || binding.context == nemro::product::MASTERING)
                    && !binding.subject_key.empty();
    RenderedSection fresh;
    fresh.bound = bound;
    fresh.chip = bound ? binding.chip : 0;
    fresh.subject_key = bound ? binding.subject_key : std::string();

    std::vector<RenderedSection> sections;
    RenderedSection current = fresh;
    // A section is kept only if its title or body has non-space content, so blank text before the
    // first heading disappears; resetting to fresh gives each section the binding's identity.
    const auto close = [&] {
        if (!trimmed(current.title).empty() || !trimmed(current.body).empty())
            sections.push_back(current);
        current = fresh;
    };

    std::size_t start = 0;
    for (;;)
    {
        const std::size_t feed = text.find('\n', start);
        const std::string line = text.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        const std::string t = trimmed(line);
        if (isHeading(t))
        {
            close();
            current.title = t;
        }
        else
        {
            if (!current.body.empty())
                current.body += '\n';
            current.body += line;
        }
        if (feed == std::string::npos)
            break;
        start = feed + 1;
    }
    close();
    return sections;
}
} // namespace nemro::render

namespace nemro::history
{
std::string HistoryKey::printed() const
{
    return std::string(nemro::product::contextLabel(context)) + "/" + subject;
}

void HistoryStoreV2::recordPackage(const HistoryKey& key, const nemro::evidence::EvidencePackage& package)
{
    if (key.subject.empty())
    {
        refusals.emplace_back("recordPackage refused: the history key carries no subject. A package filed without a "
                              "subject is a package a later request would read for the wrong track.");
        return;
    }
    if (!package.sealed)
    {
        refusals.push_back("recordPackage refused for " + key.printed()
                           + ": the package is not sealed. An unsealed package is still being built, and storing it "
                             "would let a later mutation change what the next reanalysis compares against.");
        return;
    }
    // The entry is created on the first accepted package. first_package is set once and kept;
    // last_package, generation and capture_id follow the newest package, and package_count counts
    // every accepted one.
    SubjectHistory& h = subjects[key];
    if (!h.has_first)
    {
        h.first_package = package;
        h.has_first = true;
    }
    h.last_package = package;
    h.has_last = true;
    h.generation = package.capture_generation;
    h.capture_id = package.capture_id;
    ++h.package_count;
}

void HistoryStoreV2::recordResponse(const ResponseRecord& record)
{
    if (record.subject_key.empty())
    {
        refusals.emplace_back("recordResponse refused: the record carries no subject key. A response may only be "
                              "filed under the identity the REQUEST carried -- deriving it from the response text is "
                              "how a section binds to the wrong Reader.");
        return;
    }
    // Responses are appended in arrival order with no duplicate check, and this can create a
    // subject entry that has no package yet.
    subjects[HistoryKey { record.context, record.subject_key }].responses.push_back(record);
}

void HistoryStoreV2::dismiss(const std::string& subjectKey, const std::string& topic)
{
    // Keyed by subject key only, so a topic dismissed under one context also counts under another
    // context with the same key.
    auto& topics = dismissed_topics[subjectKey];
    if (std::find(topics.begin(), topics.end(), topic) == topics.end())
        topics.push_back(topic);
}

const SubjectHistory* HistoryStoreV2::find(const HistoryKey& key) const
{
    const auto it = subjects.find(key);
    return it == subjects.end() ? nullptr : &it->second;
}
} // namespace nemro::history
