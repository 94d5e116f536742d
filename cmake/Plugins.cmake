# The two plug-ins. Their code lives in nemro_main and nemro_reader_plugin; these targets
# only add JUCE's format wrappers. Codes and URIs are fixed for the life of the product.
set(NEMRO_PLUGIN_FORMATS VST3 LV2 Standalone)
if(APPLE)
    list(APPEND NEMRO_PLUGIN_FORMATS AU)
endif()
# Hostile saved states: the LV2 and VST3 wrappers are compiled from patched copies.
include("${CMAKE_CURRENT_LIST_DIR}/JuceWrapperPatches.cmake")

function(nemro_plugin target)
    cmake_parse_arguments(P "" "PRODUCT;NAME;CODE;URI;AU_PREFIX;LIB" "" ${ARGN})
    juce_add_plugin(${target}
        PRODUCT_NAME "${P_PRODUCT}"
        PLUGIN_NAME "${P_NAME}"
        COMPANY_NAME "NEMRO"
        COMPANY_WEBSITE "https://nemro.audio"
        COMPANY_EMAIL "mailto:support@nemro.audio"
        BUNDLE_ID "audio.nemro.${P_PRODUCT}"
        PLUGIN_MANUFACTURER_CODE Nmro
        PLUGIN_CODE ${P_CODE}
        FORMATS ${NEMRO_PLUGIN_FORMATS}
        LV2URI "${P_URI}"
        AU_EXPORT_PREFIX "${P_AU_PREFIX}"
        VST3_CATEGORIES Fx Analyzer
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        NEEDS_CURL TRUE
        COPY_PLUGIN_AFTER_BUILD FALSE)
    # Debian's JUCE ignores LV2URI; without the definition the URI falls back to the name.
    target_compile_definitions(${target} PUBLIC JucePlugin_LV2URI="${P_URI}")
    target_link_libraries(${target} PRIVATE ${P_LIB} nemro_juce
        juce::juce_recommended_warning_flags)
    target_compile_options(${target} PRIVATE -Wno-dangling-pointer)
    # The Standalone program brings its own application (a clean quit on SIGTERM and SIGINT);
    # no other format ever sees that code.
    if(TARGET ${target}_Standalone)
        target_sources(${target}_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/standalone/StandaloneApp.cpp")
        target_compile_definitions(${target}_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    endif()
endfunction()

nemro_plugin(NEMRO
    PRODUCT NEMRO NAME "NEMRO" CODE Nmr1
    URI "https://nemro.audio/plugins/nemro"
    AU_PREFIX NEMROAU LIB nemro_main)

nemro_plugin(NEMROReader
    PRODUCT NEMRO_Reader NAME "NEMRO Reader" CODE Nmrd
    URI "https://nemro.audio/plugins/nemro-reader"
    AU_PREFIX NEMRO_ReaderAU LIB nemro_reader_plugin)

# --- hostile and clumsy use (issue 18) ---------------------------------------------------
# A host may load several of our binaries into one process. Exported, JUCE's symbols of one
# binary interpose on another's (a unique symbol binds them all to the first), so loading
# NEMRO's VST3, its LV2, then both again crashed in JUCE's start-up code. The plug-in modules
# export only their entry points.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(_nemro_module NEMRO_VST3 NEMRO_LV2 NEMROReader_VST3 NEMROReader_LV2)
        target_link_options(${_nemro_module} PRIVATE "LINKER:--exclude-libs,ALL")
    endforeach()
endif()
