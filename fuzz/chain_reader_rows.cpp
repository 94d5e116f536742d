// Any bytes a Reader (or anything else) leaves in "chain_reader.tsv" must parse into counted
// good and malformed rows, never a crash or an out-of-range record field.
#include "engine/product/chain/ChainReportFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto rows = nemro::chain::parseReaderRows (text);
    for (const auto& record : rows.records)
    {
        // every text field stays NUL-terminated inside its array
        if (std::memchr (record.subject, 0, sizeof (record.subject)) == nullptr
            || std::memchr (record.metric, 0, sizeof (record.metric)) == nullptr
            || std::memchr (record.unit, 0, sizeof (record.unit)) == nullptr)
            std::abort();
    }
    return 0;
}
