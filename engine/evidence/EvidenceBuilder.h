#pragma once

// The evidence builder: turns one sealed measurement box and one evidence request into the
// evidence package a request carries. Every value comes from the box's reads; whatever the
// box cannot supply, and whatever cannot be judged, is written down as a refusal line.
//
// The builder is a plain aggregate of two borrowed, read-only pointers (the sealed box and
// the tolerance provider); both must outlive every call. All operations are const.

#include "engine/evidence/EvidencePackage.h"
#include "engine/evidence/MeasurementBoxV2.h"
#include "engine/evidence/ToleranceProvider.h"

#include <cstdint>
#include <string>

namespace nemro::evidence
{
struct EvidenceBuilder
{
    // One subject while it is assembled.
    struct Subject
    {
        std::uint8_t kind = 0; // 0 master, 1 chip, 2 reference
        std::int32_t chip = 0; // 1..32 for a chip, else 0
        std::int32_t ref = 0;  // 1..3 for a reference, else 0
        std::string stem_type; // the stem type its values are judged under; may be empty
    };

    const nemro::box_v2::MeasurementBoxV2* box = nullptr;
    const IToleranceProvider* provider = nullptr;

    // The package of the request, not sealed. Never fails; refusals are inside the package.
    EvidencePackage buildUnsealed(const EvidenceRequest& request) const;
    // buildUnsealed, then the re-analysis comparison with `previous`, then sealed.
    EvidencePackage build(const EvidenceRequest& request, const EvidencePackage& previous) const;

    // Scalar evidence of one subject.
    void addSubject(EvidencePackage& package, const Subject& subject, bool supporting) const;
    void collectScalars(EvidencePackage& package, const Subject& subject, const EvidenceRequest& request) const;
    MeasurementEvidence makeEvidence(const nemro::box_v2::MeasurementBoxV2::Fact& fact, nemro::box_v2::Metric metric,
                                     const Subject& subject, const std::string& genre, bool diagnosticOnly,
                                     EvidencePackage& package) const;
    std::string resolveStemType(const Subject& subject, const EvidenceRequest& request) const;

    // Vector evidence of one subject.
    void collectVectors(EvidencePackage& package, const Subject& subject) const;
};

// "master", "chip:N" or "ref:N" by the subject's kind; empty for any other kind.
std::string subjectKeyFor(const EvidenceBuilder::Subject& subject);

// A metric the box could not supply: one blocker line and one NOT_SUPPLIED refusal.
void refuseMetric(EvidencePackage& package, const std::string& source, const std::string& metric,
                  const std::string& reason);

// A measured value without a verdict: one blocker line and one NOT_CALIBRATED refusal that
// carries the value, its unit and its printed form.
void refuseUncalibrated(EvidencePackage& package, const std::string& source, const std::string& metric,
                        const std::string& reason, double value, const std::string& unit);

// One buildup event as a relationship record.
void fillBuildupEvidence(RelationshipEvidence& out, const nemro::buildup::BuildupEvent& event);

// The attack-time provenance label of a source from its two attack counts and validity mask.
std::string attackProvenanceLabel(std::int32_t usable, std::int32_t floorLimited, std::uint64_t validityMask);

// The file name of a path without its folders (either separator). Only this travels with a
// reference: folder names can carry the user's name and home layout, which must never leave
// the computer.
std::string fileNameOnly(const std::string& path);

// `text` with every quotation of `filePath` cut down to the file name and every quotation of
// its folder removed.
std::string withoutFolders(std::string text, const std::string& filePath);

// Context display names used in refusal sentences: "Stem", "Full Mix", "Mastering",
// "Spectrum"; "?" for any other value.
const char* contextDisplayName(std::uint8_t context) noexcept;
} // namespace nemro::evidence
