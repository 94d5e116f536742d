#pragma once

// An answer is filed under the subject its request was about, and only under that one: the
// identity a request hands to its answer (ResponseBinding), the clean-up of an answer and its
// sections (RendererV2), and the per-subject history in which every sealed evidence package and
// every answer is filed (HistoryStoreV2). The identity always comes from the request; nothing
// here reads a subject, channel name or slot out of the answer text, and an answer without an
// identity is refused, not guessed. Memory only (never saved with the project); message thread.

#include "engine/evidence/EvidencePackage.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nemro::render
{
/** The identity under which an answer is filed (made by the orchestrator's execute). */
struct ResponseBinding
{
    std::uint8_t context = 0; // nemro::product::Context
    std::uint8_t intent = 0;  // nemro::product::Intent
    std::string subject_key;  // "master" or "chip:N"; empty when the request had no subject
    std::int32_t chip = 0;    // the subject chip, 0 for the master bus
    std::string subject_label;
    std::uint32_t generation = 0;
    std::uint64_t capture_id = 0;
    std::string route_name;
};

struct RenderedSection
{
    std::string title;
    std::string body;
    bool bound = false;
    std::int32_t chip = 0;
    std::string subject_key;
};

struct RenderedResponse
{
    bool ok = false; // bound and filed
    ResponseBinding binding;
    std::string text; // the cleaned answer, or the block text
    std::string raw;  // the answer as received (answer path only)
    std::vector<RenderedSection> sections;
    std::vector<std::string> refusals; // the request's refusal lines
    bool blocked = false;
    std::string block_reason;
    std::vector<std::string> render_refusals;
};

struct RendererV2
{
    /** The answer without markdown markers: heading "#" runs followed by a space at a line
        start (with that space), doubled "*" and "_", and backtick runs. */
    static std::string clean(const std::string& answer);
    /** The sections of a cleaned answer: a trimmed line of 1 to 80 bytes that ends with ":" or
        has letters and no lower-case letter is a heading and titles the section after it.
        Sections are bound to the binding's subject on the Stem and Mastering contexts only. */
    static std::vector<RenderedSection> splitSections(const std::string& text, const ResponseBinding& binding);
};

inline constexpr const char* kUnidentifiedResponseRefusal =
    "RendererV2 refused an unidentified response. The binding carries no subject, and there is deliberately no "
    "path here that recovers one from the response text -- reading a channel name out of prose, or falling back "
    "to 'the next unused active slot', is how a section binds to the wrong Reader.";
inline constexpr const char* kUnidentifiedBlockRefusal =
    "RendererV2 refused to file a blocked response with no subject identity.";
} // namespace nemro::render

namespace nemro::history
{
struct ResponseRecord
{
    std::uint8_t context = 0;
    std::uint8_t intent = 0;
    std::string subject_key;
    std::int32_t chip = 0;
    std::uint32_t generation = 0;
    std::uint64_t capture_id = 0;
    std::string text;
    bool answered = false; // false for a request that was blocked before sending
};

struct HistoryKey
{
    std::uint8_t context = 0;
    std::string subject;

    bool operator<(const HistoryKey& other) const
    {
        return context != other.context ? context < other.context : subject < other.subject;
    }
    /** "Full Mix/master" */
    std::string printed() const;
};

struct SubjectHistory
{
    nemro::evidence::EvidencePackage last_package;
    bool has_last = false;
    nemro::evidence::EvidencePackage first_package;
    bool has_first = false;
    std::uint32_t generation = 0;
    std::uint64_t capture_id = 0;
    std::vector<ResponseRecord> responses;
    std::uint32_t package_count = 0;
};

struct HistoryStoreV2
{
    std::map<HistoryKey, SubjectHistory> subjects;
    std::map<std::string, std::vector<std::string>> dismissed_topics;
    /** The generation of the capture most recently started (set by the Analyze action). */
    std::uint32_t armed_generation = 0;
    /** Every refusal of recordPackage and recordResponse, in order; never cleared. */
    std::vector<std::string> refusals;

    /** Files a sealed package under a key with a subject; otherwise one refusal. */
    void recordPackage(const HistoryKey& key, const nemro::evidence::EvidencePackage& package);
    /** Files an answer under {its context, its subject key}; a record without a subject key is
        refused. */
    void recordResponse(const ResponseRecord& record);
    /** Appends `topic` to the key's dismissed topics unless it is already there. */
    void dismiss(const std::string& subjectKey, const std::string& topic);
    /** The history of a key, or null. */
    const SubjectHistory* find(const HistoryKey& key) const;
};
} // namespace nemro::history
