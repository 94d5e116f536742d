#pragma once

// Word tests on a typed question that is already lower-cased: whether it speaks
// of the engineer's own track ("my mix", "my kick", ...) and whether it mentions
// reference track 1, 2 or 3 ("ref 2", "ref2", "reference 2").

#include <string>

namespace nemro::prompt
{
bool holdsOwnTrackToken(const std::string& lowerQuestion);
bool mentionsReference(const std::string& lowerQuestion, int number);
} // namespace nemro::prompt
