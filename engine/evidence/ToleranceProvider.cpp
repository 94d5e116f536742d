/*
 * Tests skip lists by prefix: a key is skipped as soon as any list entry matches its leading
 * bytes.
 */
#include "engine/evidence/ToleranceProvider.h"

namespace nemro::evidence::applicability
{
bool skipped(const std::string& key, const std::vector<std::string>& skipList)
{
    for (const auto& prefix : skipList)
        if (key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
            return true;

    return false;
}
} // namespace nemro::evidence::applicability
