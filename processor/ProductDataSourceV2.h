#pragma once

// The product data source of the main plug-in: what the product orchestrator reads of the live
// processor, the Readers' slots and the reference slots, and the filling of one measurement box
// for a request. It keeps nothing between calls; every call reads the live system afresh.
//
// Message thread only. It never blocks the audio thread or a Reader: live records and slots are
// copied with at most four sequence-locked attempts and no wait, and the processor's locks
// (engineLock, genreLock, refStemLock) are taken one at a time, never nested, only to copy.
//
// A value that cannot be read consistently is left out and said so in one sentence, never
// replaced by a cached or default value. With "NEMRO_D1_PROBE" exactly "1" every fill appends
// one line about the live master record to "d1_master_confidence.tsv" in the per-user NEMRO
// folder.

#include "engine/product/ProductDataSource.h"
#include "tolerances/GenreTolerancesAdapter.h"

#include <juce_core/juce_core.h>

class NemroAudioProcessor;

namespace nemro::product
{
class ProductDataSourceV2 : public IProductDataSource
{
public:
    /** `processor` outlives the data source. The adapter reads the process-wide tolerances. */
    explicit ProductDataSourceV2(NemroAudioProcessor& processor);

    std::uint32_t captureGeneration() const override;
    std::uint64_t captureId() const override;
    void fillBox(nemro::box_v2::MeasurementBoxV2& box, std::vector<std::string>& refusals) const override;
    std::vector<std::pair<int, std::string>> chipNames() const override;
    std::vector<int> loadedReferences() const override;
    const nemro::evidence::IToleranceProvider& tolerances() const override { return adapter; }

    /** The D1 probe file in the per-user NEMRO folder (nemro::reader::userNemroFolder());
        creates the folder when missing and starts the file with its header when no file is at
        the name (failures are ignored). */
    static juce::File probeD1File();
    /** The BOX hops of one source (chip 0 is the master). */
    static void observeBox(const nemro::box_v2::MeasurementBoxV2& box, int chip);

private:
    NemroAudioProcessor& processor;
    nemro::evidence::GenreTolerancesAdapter adapter;
};
} // namespace nemro::product
