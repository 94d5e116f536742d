#pragma once

// The look at a settings file written through JUCE's PropertiesFile (the main plug-in's
// preferences, the Standalone programs' own settings) before JUCE reads it. The user may have
// edited it by hand, or another program may have written it. What JUCE does with such a file:
// - it reads its binary forms ("PROP", or "CPRP" and zlib data that may inflate without end)
//   before XML, and first reads the first 8 KiB alone, from a copy cut there;
// - its UTF-8 reader decodes the longer forms of characters, so bytes that are no markup to a
//   look at bytes are '<' and '>' to it;
// - its XML reader recurses once per level, expands a document type's entities by recursion,
//   parses an unknown entity name as markup, and copies an attribute's text whole for each
//   reference and each run of text between them (a long value full of references takes
//   minutes); every element and attribute name goes into one sorted pool, at a cost that grows
//   with the square of their number;
// - each value held as an element is written out on one line, which fails on an element that
//   follows text inside it; every value whose text starts with '<' is parsed as XML again (each
//   value when the settings are saved, the Standalone window's "audioSetup" when it starts);
// - the Standalone window hands the audio set-up to the device manager, which reads a channel
//   mask at a cost that grows with the square of its digits;
// - a save writes every value back: a value that parses as XML as an element two levels below
//   the outermost one, any other as an attribute (every character outside JUCE's plain set as
//   a reference), an attribute "val" on every value element, lines ending in CR LF, indented,
//   and a start tag's attributes wrapped onto lines indented past its name. A file this look
//   passes passes it again once JUCE has saved it.
// Both plug-ins write XML only, far smaller and simpler than every bound here. Plain C++.

#include "engine/platform/NestingDepth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nemro::platform
{

/** The largest settings file read: the preferences hold a few KB, a Standalone program's file
    its plug-in's state (a few hundred KB even with a long chat history). */
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t { 16 } << 20;

/** The most element and attribute names in a settings file and the values read from it again,
    a "val" that a save adds to a value element counted already. */
inline constexpr int kMaxSettingsNames = 8192;

/** The deepest nesting of a value JUCE parses as XML again: a save writes it back as an element
    two levels down (inside PROPERTIES and VALUE), where the file's own limit holds. */
inline constexpr int kMaxSettingsValueNesting = kMaxReceivedNesting - 2;

/** The longest attribute of an audio set-up's elements (DEVICESETUP and its MIDIINPUT, in any
    case), in bytes as written and as JUCE writes it again: a channel mask of 4096 channels, far
    more than any device has, or a device name far longer than any. */
inline constexpr std::size_t kMaxAudioSetupValueBytes = 4096;

/** The most work JUCE's reader may spend on attribute values, in bytes copied: for each value
    the pieces it is appended in times its length, as written or as JUCE writes it again
    (every character outside its plain set as a reference) when it saves the settings or hands
    a value on as XML, whichever costs more. A value of 16 MiB without references costs 32 Mi. */
inline constexpr std::uint64_t kMaxSettingsAttributeWork = std::uint64_t { 1 } << 28;

enum class SettingsFileProblem
{
    none,
    notRegularFile,    // a device, a pipe or a socket (reported by the caller that looked)
    unreadable,        // it is there but could not be opened or read: no permission, no file
                       // descriptor free, an I/O error (reported by the caller that tried, with
                       // the system's reason)
    tooLarge,          // more than kMaxSettingsFileBytes
    notXmlText,        // a zero byte, or its first character (after blanks) is not '<': a binary form
    notUtf8,           // not strict UTF-8
    unreadableXml,     // the nesting look refuses it (NestingDepth.h)
    unreadableValue,   // a value that starts with '<' is refused by the same look, or nests
                       // deeper than kMaxSettingsValueNesting
    textValue,         // text inside a value's element: JUCE reads it in a value element as the
                       // value in its written form, and its one-line writer, used on every
                       // value held as an element, fails on an element after text
    longAudioSetup,    // an attribute of an audio set-up longer than kMaxAudioSetupValueBytes
    rootTooFar,        // longer than 8 KiB, and the outermost start tag does not end within
                       // them: JUCE first reads them alone, from a copy cut there
    tooManyNames,      // more than kMaxSettingsNames
    tooMuchWork,       // more than kMaxSettingsAttributeWork
    tooLargeOnceSaved, // a save may write more than kMaxSettingsFileBytes
    notSettings,       // JUCE read it and found no settings in it: not well-formed XML, or an
                       // outermost element other than PROPERTIES (reported by the caller that read it)
};

/** Why JUCE must not read a settings file of these bytes (all of them, at most
    kMaxSettingsFileBytes + 1 read), or `none`. An empty or blank file has nothing to read and
    passes. */
SettingsFileProblem settingsFileProblem(std::string_view bytes) noexcept;

/** Nothing but blanks (space, tab, line ends, form feed, vertical tab), after a UTF-8
    byte-order mark if there is one: a file with nothing to lose when settings are saved over it. */
bool isBlankSettingsText(std::string_view bytes) noexcept;

/** The reason as a clause for the log ("it is larger than 16 MiB"); empty for `none`. */
std::string describeSettingsFileProblem(SettingsFileProblem problem);

} // namespace nemro::platform
