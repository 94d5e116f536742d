# The genre tolerance document: resources/genre_tolerances.json is packed at build time by
# nemro_pack_tolerances (zlib, then the format's keystream) into genre_tolerances.dat, which
# is embedded into nemro_tolerances with juce_add_binary_data (namespace NemroToleranceData,
# header NemroToleranceData.h; a namespace of its own so it never clashes with other
# BinaryData targets). The packed file is generated, never committed.
#
# Included by the top-level CMakeLists after nemro_tolerances is defined.

set(NEMRO_TOLERANCE_JSON "${CMAKE_CURRENT_SOURCE_DIR}/resources/genre_tolerances.json")
set(NEMRO_TOLERANCE_DAT "${CMAKE_CURRENT_BINARY_DIR}/generated/genre_tolerances.dat")

add_executable(nemro_pack_tolerances
    "${CMAKE_CURRENT_SOURCE_DIR}/tools/pack_tolerances.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tolerances/TolerancePacking.cpp")
target_include_directories(nemro_pack_tolerances PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(nemro_pack_tolerances PRIVATE nemro_juce nemro_platform)
nemro_juce_user_warnings(nemro_pack_tolerances)

add_custom_command(
    OUTPUT "${NEMRO_TOLERANCE_DAT}"
    COMMAND nemro_pack_tolerances "${NEMRO_TOLERANCE_JSON}" "${NEMRO_TOLERANCE_DAT}"
    DEPENDS nemro_pack_tolerances "${NEMRO_TOLERANCE_JSON}"
    COMMENT "Packing the genre tolerance document"
    VERBATIM)

# juce_add_binary_data wants its input to exist at configure time and only depends on its
# file list; give it a placeholder now and make its generation step depend on the real file.
if(NOT EXISTS "${NEMRO_TOLERANCE_DAT}")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/generated")
    file(WRITE "${NEMRO_TOLERANCE_DAT}" "")
endif()

juce_add_binary_data(nemro_tolerance_data
    NAMESPACE NemroToleranceData
    HEADER_NAME NemroToleranceData.h
    SOURCES "${NEMRO_TOLERANCE_DAT}")
set_target_properties(nemro_tolerance_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_nemro_tolerance_data/JuceLibraryCode/BinaryData1.cpp"
    APPEND
    DEPENDS "${NEMRO_TOLERANCE_DAT}")

target_link_libraries(nemro_tolerances PUBLIC nemro_tolerance_data)
