/*
 * Finds frequency masking and buildup between stems from their seven band levels alone. All levels
 * of all stems are power-summed into a mix total, and a band level counts only when it lies within
 * 40 dB of that total. In each band, every pair of counted stems within 9 dB of each other yields
 * a masking line, a matrix cell and a tally in a per-pair aggregate. Three or more counted stems
 * whose combined power comes within 6 dB of the total yield a buildup line. The sections are
 * assembled afterwards, and each appears only when it has content.
 */
#include "chat/text/StemMaskingReport.h"

#include "chat/text/PromptFormat.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace nemro::prompt
{
namespace
{
// Printed name, frequency range and mixing advice of one band, in the same Sub-to-Air order as
// StemBands::bandDb.
struct BandInfo
{
    const char* name;
    const char* range;
    const char* hint;
};

const BandInfo kBands[7] = {
    { "Sub", "20-80 Hz",
      "Side-chain kick to bass (or vice versa), or high-pass the lighter stem above its fundamental. Multiband "
      "compression on a sub bus also works." },
    { "Mud", "80-300 Hz",
      "High-pass the supporting stem above its useful range (e.g. guitars HP'd at 100 Hz), or notch 120-200 Hz in one "
      "stem. A dynamic EQ triggered by the dominant stem is surgical here." },
    { "Body", "300-600 Hz",
      "Notch the 'boxy' frequencies in one stem, or use dynamic EQ sidechain'd to the dominant stem to automatically "
      "duck when the dominant plays." },
    { "Mid", "600 Hz-2 kHz",
      "Automate relative levels, or carve a 1-3 dB notch in the supporting stem where the lead sits. Dynamic EQ with a "
      "sidechain signal from the lead is the cleanest approach." },
    { "Presence", "2-5 kHz",
      "EQ cut 2-4 kHz in the supporting stem by 2-4 dB to preserve the lead's definition and clarity. Consider "
      "mid-only EQ if the conflict is narrow." },
    { "Harsh", "5-8 kHz",
      "High-shelf cut the supporting stem, or de-ess if the conflict is from vocals or cymbals. Gentle multiband "
      "compression (5-8 kHz band) can tame intermittent harsh transients." },
    { "Air", "8-20 kHz",
      "Usually low impact on masking, but if overly stacked, shelve one stem above 10-12 kHz. High-frequency buildup "
      "often benefits from a gentle air-band compressor." },
};

const char* const kRule = "=======================================\n";

// One competing pair in one band, kept so the matrix can be sorted again after all bands are
// scanned.
struct StemMaskCell
{
    int severity; // 0 SEVERE, 1 moderate, 2 mild
    int band;
    std::string louder;
    std::string quieter;
    float louderDb;
    float quieterDb;
    // Absolute level difference in dB; a smaller gap means the pair competes harder.
    float gap;
};

// Tallies of one unordered stem pair over all bands, with the band names in scan order.
struct StemPairAgg
{
    int severe = 0;
    int moderate = 0;
    int mild = 0;
    std::vector<std::string> bands;
};

// A stem counted in the current band: its level there and its name.
struct Entry
{
    float level;
    std::string name;
};

// Power sum of levels in dB: sum of 10^(level/10) in double, plus 1e-12, back to dB.
template <typename Levels>
float powerSum(const Levels& levels)
{
    // Example: two levels of -20 dB add 0.01 + 0.01 = 0.02, about -17.0 dB, so two equal levels
    // gain 3 dB. The 1e-12 keeps log10 finite for an empty list.
    double sum = 0.0;
    for (const float level : levels)
        sum += std::pow(10.0, static_cast<double>(level) / 10.0);
    return static_cast<float>(10.0 * std::log10(sum + 1e-12));
}
} // namespace

std::string buildStemMaskingReport(const std::vector<StemBands>& stems)
{
    // One stem cannot mask another, so fewer than two stems give an empty report.
    if (stems.size() < 2)
        return {};

    std::vector<float> all;
    for (const auto& stem : stems)
        all.insert(all.end(), std::begin(stem.bandDb), std::end(stem.bandDb));
    const float total = powerSum(all);
    // In every band, a level more than 40 dB below the whole mix's power is ignored.
    const float threshold = total - 40.0f;

    std::string masking;
    std::string buildup;
    std::vector<StemMaskCell> cells;
    std::map<std::string, StemPairAgg> pairs;

    for (int b = 0; b < 7; ++b)
    {
        const BandInfo& band = kBands[b];
        std::vector<Entry> listed;
        for (const auto& stem : stems)
            if (stem.bandDb[b] > threshold)
                listed.push_back({ stem.bandDb[b], stem.name });
        // Loudest first; equal levels keep slot order.
        std::stable_sort(listed.begin(), listed.end(), [](const Entry& x, const Entry& y) { return x.level > y.level; });
        // A band needs two counted stems before either a pair or a buildup can be reported there.
        if (listed.size() < 2)
            continue;

        for (std::size_t i = 0; i + 1 < listed.size(); ++i)
        {
            for (std::size_t j = i + 1; j < listed.size(); ++j)
            {
                // Because listed is sorted loudest first, the entry at i is never quieter than the
                // one at j.
                const auto& louder = listed[i];
                const auto& quieter = listed[j];
                const float gap = std::fabs(louder.level - quieter.level);
                // Written as a negated test, so a NaN gap is skipped along with any gap above 9
                // dB.
                if (! (gap <= 9.0f))
                    continue;
                // Severity from the gap: up to 3 dB is 0, up to 6 dB is 1, up to 9 dB is 2; a 4.2
                // dB gap is moderate.
                const int severity = gap <= 3.0f ? 0 : (gap <= 6.0f ? 1 : 2);
                const char* word = severity == 0 ? "SEVERE" : (severity == 1 ? "moderate" : "mild");
                const float combined = powerSum(std::vector<float> { louder.level, quieter.level });

                masking += std::string("  [") + word + "] " + band.name + " (" + band.range + "):  " + louder.name
                           + " (" + fixed(louder.level, 1) + " dBFS)" + "  vs  " + quieter.name + " ("
                           + fixed(quieter.level, 1) + " dBFS)" + "   -  " + fixed(gap, 1) + " dB apart"
                           + "   combined " + fixed(combined, 1) + " dBFS\n" + "    -> " + band.hint + "\n";
                cells.push_back({ severity, b, louder.name, quieter.name, louder.level, quieter.level, gap });

                // The key puts the two names in alphabetical order. A pair found as A over B in
                // one band and as B over A in another therefore shares one aggregate.
                const bool ordered = louder.name <= quieter.name;
                auto& agg = pairs[(ordered ? louder.name : quieter.name) + "<<>>"
                                  + (ordered ? quieter.name : louder.name)];
                ++(severity == 0 ? agg.severe : (severity == 1 ? agg.moderate : agg.mild));
                agg.bands.push_back(band.name);
            }
        }

        // Three stems at -20 dB combine to about -15.2 dB. That is a buildup when the mix total
        // lies below about -9.2 dBFS, because the relative value must exceed -6 dB.
        if (listed.size() >= 3)
        {
            std::vector<float> levels;
            for (const auto& entry : listed)
                levels.push_back(entry.level);
            const float combined = powerSum(levels);
            const float relative = combined - total;
            if (relative > -6.0f)
                buildup += std::string("  ") + band.name + " (" + band.range + "):  " + integer(static_cast<long long>(listed.size()))
                           + " stems combine to " + fixed(combined, 1) + " dBFS (" + fixed(relative, 1)
                           + " dB rel. total mix energy)\n" + "    -> Group these stems on a " + band.name
                           + " bus and process the buildup there.\n";
        }
    }

    // With no masking line and no buildup line there is no report at all, not an empty frame.
    if (masking.empty() && buildup.empty())
        return {};

    std::string report = std::string("\n") + kRule + "CROSS-STEM MASKING & BUILDUP REPORT\n" + kRule;
    if (! masking.empty())
        report += "\nFrequency Masking  (stems competing in the same band):\n" + masking;
    if (! buildup.empty())
        report += "\nFrequency Buildup  (3+ stems stacking in the same band):\n" + buildup;

    if (! cells.empty())
    {
        // Matrix order: SEVERE first, then moderate, then mild; within one severity the closest
        // gap comes first, and ties keep band scan order.
        std::stable_sort(cells.begin(), cells.end(), [](const StemMaskCell& x, const StemMaskCell& y) {
            return x.severity != y.severity ? x.severity < y.severity : x.gap < y.gap;
        });
        report += "\nMASKING MATRIX  (asymmetric: louder stem dominates quieter, severity-sorted):\n";
        for (const auto& cell : cells)
        {
            const char* tag = cell.severity == 0 ? "SEVERE  " : (cell.severity == 1 ? "moderate" : "mild    ");
            report += std::string("  [") + tag + "] " + paddedRight(kBands[cell.band].name, 9) + " ("
                      + kBands[cell.band].range + ")  " + cell.louder + " (" + fixed(cell.louderDb, 1) + " dBFS)"
                      + "  >  " + cell.quieter + " (" + fixed(cell.quieterDb, 1) + " dBFS)" + "   gap "
                      + fixed(cell.gap, 1) + " dB\n";
        }
    }

    if (! pairs.empty())
    {
        struct PR
        {
            std::string a;
            std::string b;
            int score;
            const StemPairAgg* agg;
        };
        std::vector<PR> rows;
        // The map walks its keys in sorted order, so after the stable sort, pairs with equal
        // scores stay alphabetical.
        for (const auto& [key, agg] : pairs)
        {
            const auto split = key.find("<<>>");
            // The score weights severe by 100, moderate by 10 and mild by 1. One severe and two
            // moderate bands score 120 and rank above nine mild ones, which score 9.
            rows.push_back({ key.substr(0, split), key.substr(split + 4),
                             agg.severe * 100 + agg.moderate * 10 + agg.mild, &agg });
        }
        std::stable_sort(rows.begin(), rows.end(), [](const PR& x, const PR& y) { return x.score > y.score; });
        report += "\nPER-PAIR SUMMARY  (most-pressing pairs first):\n";
        // At most eight pairs are listed; mild counts help rank the pairs but are not printed.
        for (std::size_t r = 0; r < rows.size() && r < 8; ++r)
        {
            const auto& row = rows[r];
            const auto k = row.agg->bands.size();
            std::string joined;
            for (std::size_t i = 0; i < k; ++i)
                joined += (i == 0 ? "" : ", ") + row.agg->bands[i];
            report += "  " + integer(static_cast<long long>(r + 1)) + ". " + row.a + " <-> " + row.b + ":  "
                      + integer(static_cast<long long>(k)) + " band" + (k == 1 ? "" : "s") + " competing [" + joined
                      + "]";
            if (row.agg->severe > 0)
                report += "  -- " + integer(row.agg->severe) + " severe";
            if (row.agg->moderate > 0)
                report += "  -- " + integer(row.agg->moderate) + " moderate";
            report += "\n";
        }
    }
    // The closing rule matches the two around the title.
    return report + kRule;
}
} // namespace nemro::prompt
