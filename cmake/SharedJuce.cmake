# Compile the JUCE modules once into one static library shared by both plug-ins and the
# tests (cmake/JuceModules.cmake). The plug-in client module keeps its sources: its wrappers
# are compiled per plug-in with that plug-in's JucePlugin_* definitions.
include("${CMAKE_CURRENT_LIST_DIR}/JuceModules.cmake")
find_package(PkgConfig REQUIRED)
pkg_check_modules(NEMRO_CURL REQUIRED IMPORTED_TARGET libcurl)
# Debian builds JUCE against the system image codecs.
pkg_check_modules(NEMRO_IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)

set(NEMRO_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_cryptography
    juce_audio_basics juce_audio_formats juce_audio_processors juce_audio_devices
    juce_audio_utils juce_dsp juce_graphics juce_gui_basics juce_gui_extra)

nemro_juce_modules_library(nemro_juce ${NEMRO_JUCE_MODULES})

target_compile_definitions(nemro_juce PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    # The Standalone programs offer JACK beside ALSA (JACK or PipeWire sessions); JUCE loads
    # libjack at run time and needs only its headers here. JUCE is compiled once for both
    # programs, so their JACK client takes the running program's name ("NEMRO Reader",
    # "NEMRO") at run time instead of JUCE's "JUCEJack".
    JUCE_JACK=1
    "JUCE_JACK_CLIENT_NAME=(juce::JUCEApplicationBase::getInstance() != nullptr ? juce::JUCEApplicationBase::getInstance()->getApplicationName().toRawUTF8() : \"NEMRO\")")
# Not juce_recommended_config_flags: it only repeats the build type's optimisation (-O3 in
# Release), after every target's own options, so no target could set its own.
target_link_libraries(nemro_juce
    PUBLIC
        PkgConfig::NEMRO_CURL PkgConfig::NEMRO_IMAGE_CODECS FLAC vorbisenc vorbisfile vorbis ogg)
# Consumers see JUCE as system headers so their own warnings stay about their own code.
get_target_property(_nemro_juce_inc nemro_juce INTERFACE_INCLUDE_DIRECTORIES)

# JUCE's headers are third-party code: include them as system headers.
foreach(module IN LISTS NEMRO_JUCE_MODULES ITEMS juce_audio_plugin_client juce_vst3_headers juce_lilv_headers)
    if(TARGET ${module})
        get_target_property(dirs ${module} INTERFACE_INCLUDE_DIRECTORIES)
        if(dirs)
            set_property(TARGET ${module} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
        endif()
    endif()
endforeach()

# Under AddressSanitizer+UBSan, two allowances for JUCE's own internals, nothing of ours:
# - JUCE copies empty blocks as memcpy(nullptr, nullptr, 0) (MemoryBlock's copy, reached from
#   URL::withPOSTData): undefined in the letter, harmless in fact. UBSan's non-null check is
#   off for JUCE's sources only.
# - JUCE opens libX11 itself and closes it when it shuts down, so LeakSanitizer then finds
#   libX11's process-lifetime caches (the locale converters the first window title sets up) in
#   an unloaded module and reports them as leaks. Linked here, libX11 stays loaded to the end
#   and those caches stay reachable.
if(NEMRO_SANITIZE STREQUAL "address")
    target_compile_options(nemro_juce PRIVATE -fno-sanitize=nonnull-attribute)
    target_link_libraries(nemro_juce PUBLIC X11)
endif()
