#pragma once

// What the product orchestrator sees of the live plug-in: the current capture, the names of the
// active Reader channels, the loaded references, the tolerance source, and the one large job,
// filling an unsealed measurement box with everything measured for the current capture. The
// plug-in's implementation is ProductDataSourceV2 (processor/); tests hand the orchestrator
// their own. Message thread only.

#include "engine/evidence/MeasurementBoxV2.h"
#include "engine/evidence/ToleranceProvider.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nemro::product
{
class IProductDataSource
{
public:
    virtual ~IProductDataSource() = default;

    /** The generation of the capture now being measured. */
    virtual std::uint32_t captureGeneration() const = 0;
    /** The capture id of the live master record; 0 when no consistent read was made. */
    virtual std::uint64_t captureId() const = 0;
    /** Fills `box` (fresh, its capture identity set by the caller, not sealed) and appends
        one sentence per source that could not be read to `refusals`, which is never cleared.
        The caller seals the box afterwards. */
    virtual void fillBox(nemro::box_v2::MeasurementBoxV2& box, std::vector<std::string>& refusals) const = 0;
    /** (chip number 1..32, channel name) of every active Reader slot with a non-empty name,
        in slot order. */
    virtual std::vector<std::pair<int, std::string>> chipNames() const = 0;
    /** The reference numbers 1..3, ascending, whose slot holds a file. */
    virtual std::vector<int> loadedReferences() const = 0;
    virtual const nemro::evidence::IToleranceProvider& tolerances() const = 0;

protected:
    IProductDataSource() = default;
    IProductDataSource(const IProductDataSource&) = default;
    IProductDataSource& operator=(const IProductDataSource&) = default;
};
} // namespace nemro::product
