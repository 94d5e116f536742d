#pragma once

// The evidence wire: one sealed evidence package as the "evidence_v1" JSON document the request
// carries ("schema" "nemro.evidence.v1", version 1). This is the one place that fixes its keys,
// their order, which members are present and how every number and enumeration is printed. It
// never judges, substitutes or repairs a value: a number that is not finite travels as null or
// is left out. While it writes the measurements it records the PAYLOAD hop of each traced
// metric (with the printed text and decimals), so the chain audit can compare the printed value
// with the measured one.
//
// No whitespace and no line break anywhere in the document. Message thread (the chain ring is
// the only shared state it touches).

#include "engine/evidence/EvidencePackage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nemro::wire
{
/** What the serializer gets besides the package. */
struct WireRouting
{
    std::uint8_t skill = 0; // nemro::product::Skill
    std::string language = "English";
    std::string route;      // the route's name
    std::string client_version;
    std::string session_id;
    std::string question;   // empty for an Analyze
    std::vector<std::int32_t> supporting_chips;
};

struct WireResult
{
    bool ok = false;
    std::string json;                  // empty when refused
    std::vector<std::string> refusals; // exactly one sentence when refused
};

class EvidenceWireV1
{
public:
    /** The document of a sealed package with at least one subject (and a reference requested
        when its intent is COMPARE_REFERENCE); otherwise one refusal sentence. */
    WireResult serialize(const nemro::evidence::EvidencePackage& package, const WireRouting& routing) const;

    /** The wire's JSON string escape, without the quotation marks: \b \t \n \f, \" and \\,
        every other byte below 32 and 127 as \u00XX (upper-case hex), carriage returns dropped,
        every other byte (UTF-8 sequences included) unchanged. */
    static std::string escape(const std::string& text);
};

inline constexpr const char* kUnsealedRefusal =
    "EvidenceWireV1 refused an UNSEALED package. Sealed means finished and not modified since; sending an "
    "unsealed package would let a later mutation change what the model was told, invisibly.";
inline constexpr const char* kNoSubjectRefusal =
    "EvidenceWireV1 refused a package with no subject. A response with no subject is a response about nothing "
    "that still reads as a measurement report.";
inline constexpr const char* kCompareWithoutReferenceRefusal =
    "EvidenceWireV1 refused a CompareReference package that requested no reference: it would produce "
    "comparison prose with no reference behind it.";
} // namespace nemro::wire
