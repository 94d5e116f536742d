#pragma once

// The clean-up of a model answer before the chat shows, files and caches it: markdown
// marks and typographic glyphs become plain text, and a Beginner's channel answer gets
// the measured band levels under its spectral-balance heading. UTF-8 in and out.

#include <string>

namespace nemro::chat
{

/** The answer as plain text: labels that run on after a sentence start a line of their
    own; heading marks, rules, bold and code marks go; typographic glyphs become ASCII; a
    line led by an emoji keeps only what follows its colon; characters outside ASCII and
    the Latin-1 and Latin Extended letters go; a digit directly after two letters (or after
    "->") gets a blank before it; runs of empty lines become one; trailing white space goes. */
std::string stripMarkdown(const std::string& answer);

/** `answer` with the line "Band levels: Sub: avg ..., peak ... dBFS; ...; Air: ...." put
    after the line that holds the spectral-balance heading ("SPECTRAL BAL", any case).
    Unchanged when no levels were captured (avgBandDb[0] at or below -190), when the
    answer already holds "Band levels:" or when the heading has no line end after it.
    Both arrays hold seven levels in dB, Sub to Air. */
std::string injectBeginnerBandLevels(const std::string& answer, const float* avgBandDb, const float* peakBandDb);

} // namespace nemro::chat
