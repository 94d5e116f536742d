# Patched copies of two JUCE 7.0.5 plug-in wrappers, compiled in place of the originals.
#
# Why: a host hands a saved state to the wrapper, and the wrapper decodes it before our
# setStateInformation ever runs. Two of those decoders trust the data, so a corrupted
# project takes the whole host down and no code of ours can stop it:
#   - LV2 (juce_LV2_Client.cpp, retrieve): the state string "<byte count>.<base64>" goes to
#     MemoryBlock::fromBase64Encoding, which allocates whatever the count says; "-1.AAAA" or
#     "4294967295." throw std::bad_alloc through the host.
#   - VST3 (juce_VST3_Wrapper.cpp, setStateInformation): the 64-bit size of the private block
#     at the end of the state is trusted, so a large one reads far outside the data (SIGSEGV),
#     and the block itself goes to ValueTree's reader, which trusts every count inside it.
# The patches refuse such states (engine/platform/HostStateGuards.h holds the checks) and read
# back only the private block JUCE itself writes. One more LV2 patch keeps the host's transport
# position between its messages (below). The system's JUCE is never modified: the
# copies live in the build tree. Each anchor must occur exactly once, so a JUCE whose wrapper
# code differs stops the configuration instead of building an unpatched plug-in.

get_target_property(_nemro_client_root juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(_nemro_client "${_nemro_client_root}/juce_audio_plugin_client")
set(_nemro_guards_include "#include \"${PROJECT_SOURCE_DIR}/engine/platform/HostStateGuards.h\"")
set(_nemro_patch_dir "${CMAKE_BINARY_DIR}/juce_patched")

function(_nemro_replace_once text_var anchor replacement label)
    string(FIND "${${text_var}}" "${anchor}" first)
    string(FIND "${${text_var}}" "${anchor}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "JUCE wrapper patch '${label}': its anchor is not found exactly once; "
                            "this JUCE differs from 7.0.5, check cmake/JuceWrapperPatches.cmake")
    endif()
    string(REPLACE "${anchor}" "${replacement}" patched "${${text_var}}")
    set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

# --- LV2 --------------------------------------------------------------------------------
file(READ "${_nemro_client}/LV2/juce_LV2_Client.cpp" _nemro_lv2)
_nemro_replace_once(_nemro_lv2 "#include <fstream>\n"
"#include <fstream>\n${_nemro_guards_include}\n" "LV2 include")
_nemro_replace_once(_nemro_lv2
"        MemoryBlock block;
        block.fromBase64Encoding (text);
"
"        MemoryBlock block;

        // NEMRO patch: a length prefix that the text cannot fill is a corrupted state.
        if (! nemro::hoststate::base64StateFits (text.toRawUTF8()))
            return LV2_STATE_ERR_UNKNOWN;

        block.fromBase64Encoding (text);
" "LV2 retrieve")

# An LV2 host sends time:Position when its transport changes (jalv: when it starts, stops or
# moves), not with every block, but the wrapper forgets the position after each block: from the
# second block on the Reader heard no transport at all and published no spectral frame. What
# the host said now holds until it says otherwise, and a rolling play head moves on by each
# block's length. A host that sends a position every block is read as before.
_nemro_replace_once(_nemro_lv2
"    void invalidate() { info = nullopt; }
"
"    void invalidate() { info = nullopt; }

    // NEMRO patch: the last position holds between the host's messages; rolling, it moves on.
    void advance (uint32_t numSteps)
    {
        if (! info.hasValue() || ! info->getIsPlaying())
            return;

        if (const auto samples = info->getTimeInSamples())
        {
            const auto moved = *samples + (int64_t) numSteps;
            info->setTimeInSamples (moved);
            info->setTimeInSeconds ((double) moved / sampleRate);
        }

        if (const auto ppq = info->getPpqPosition())
            if (const auto bpm = info->getBpm())
                info->setPpqPosition (*ppq + (double) numSteps / sampleRate * *bpm / 60.0);
    }
" "LV2 play head advance")
_nemro_replace_once(_nemro_lv2
"        playHead.invalidate();
"
"        // NEMRO patch: the play head keeps what the host last said (see advance).
" "LV2 play head kept")
_nemro_replace_once(_nemro_lv2
"        ports.prepareToWrite();
"
"        playHead.advance (numSteps);   // NEMRO patch

        ports.prepareToWrite();
" "LV2 play head moved on")

# --- VST3 -------------------------------------------------------------------------------
file(READ "${_nemro_client}/VST3/juce_VST3_Wrapper.cpp" _nemro_vst3)
# The copy lives elsewhere: its includes relative to the module's VST3 folder become absolute.
string(REPLACE "#include \"../utility/" "#include \"${_nemro_client}/utility/" _nemro_vst3 "${_nemro_vst3}")
_nemro_replace_once(_nemro_vst3 "#include <juce_audio_processors/format_types/juce_VST3Common.h>\n"
"#include <juce_audio_processors/format_types/juce_VST3Common.h>\n${_nemro_guards_include}\n" "VST3 include")
_nemro_replace_once(_nemro_vst3
"    void setStateInformation (const void* data, int sizeAsInt)
    {
"
"    // NEMRO patch: only the private block this wrapper writes itself (the bypass flag) is
    // read back; ValueTree's reader trusts every count in it.
    bool nemroIsOwnPrivateState (const char* block, uint64 blockSize)
    {
        for (const bool bypassed : { false, true })
        {
            MemoryOutputStream expected;
            ValueTree privateData (kJucePrivateDataIdentifier);
            privateData.setProperty (\"Bypass\", var (bypassed), nullptr);
            privateData.writeToStream (expected);

            if ((uint64) expected.getDataSize() == blockSize
                && std::memcmp (expected.getData(), block, (size_t) blockSize) == 0)
                return true;
        }

        return false;
    }

    void setStateInformation (const void* data, int sizeAsInt)
    {
" "VST3 private block check")
_nemro_replace_once(_nemro_vst3
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
"
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // NEMRO patch: a private block larger than the data is a corrupted state.
                if (! nemro::hoststate::privateTrailerFits (size, privateDataSize, jucePrivDataIdentifierSize))
                    return;
" "VST3 trailer size")
_nemro_replace_once(_nemro_vst3
"                if (privateDataSize > 0)
                    setJucePrivateStateInformation"
"                if (privateDataSize > 0 && nemroIsOwnPrivateState (buffer + size, privateDataSize))
                    setJucePrivateStateInformation" "VST3 private block read")

# Written only when the text changed, so a re-configure does not rebuild the wrappers. Every
# format's wrapper target lists every wrapper source (each compiles to nothing outside its own
# format), so the originals are swapped for the copies in all of them.
set(_nemro_swaps "")
foreach(_nemro_format IN ITEMS LV2 VST3)
    if(_nemro_format STREQUAL "LV2")
        set(_nemro_text "${_nemro_lv2}")
        set(_nemro_origin "${_nemro_client}/LV2/juce_LV2_Client.cpp")
    else()
        set(_nemro_text "${_nemro_vst3}")
        set(_nemro_origin "${_nemro_client}/VST3/juce_VST3_Wrapper.cpp")
    endif()
    set(_nemro_copy "${_nemro_patch_dir}/juce_audio_plugin_client_${_nemro_format}.cpp")
    file(WRITE "${_nemro_copy}.in"
        "// Generated by cmake/JuceWrapperPatches.cmake from\n// ${_nemro_origin}:\n"
        "// a patched copy, compiled in its place. The reason is written there.\n\n"
        "${_nemro_text}")
    configure_file("${_nemro_copy}.in" "${_nemro_copy}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_nemro_origin}")
    list(APPEND _nemro_swaps "${_nemro_client}/juce_audio_plugin_client_${_nemro_format}.cpp=${_nemro_copy}")
endforeach()

foreach(_nemro_format IN LISTS NEMRO_PLUGIN_FORMATS)
    set(_nemro_wrapper juce_audio_plugin_client_${_nemro_format})
    if(NOT TARGET ${_nemro_wrapper})
        continue()
    endif()
    get_target_property(_nemro_sources ${_nemro_wrapper} INTERFACE_SOURCES)
    set(_nemro_swapped "")
    foreach(_nemro_source IN LISTS _nemro_sources)
        foreach(_nemro_swap IN LISTS _nemro_swaps)
            string(REPLACE "=" ";" _nemro_pair "${_nemro_swap}")
            list(GET _nemro_pair 0 _nemro_from)
            if(_nemro_source STREQUAL _nemro_from)
                list(GET _nemro_pair 1 _nemro_source)
            endif()
        endforeach()
        list(APPEND _nemro_swapped "${_nemro_source}")
    endforeach()
    set_property(TARGET ${_nemro_wrapper} PROPERTY INTERFACE_SOURCES "${_nemro_swapped}")
endforeach()
