# The editor's logo images, nemro_logo.png (dark schemes) and nemro_logo_black.png (Light
# scheme): tools/make_logo.cpp draws the word mark at build time and juce_add_binary_data embeds
# both (namespace NemroLogoData, header NemroLogoData.h) into nemro_main. The images are
# generated, never committed.
#
# Included by the top-level CMakeLists after nemro_main is defined.

set(NEMRO_LOGO_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated/logo")
set(NEMRO_LOGO_FILES "${NEMRO_LOGO_DIR}/nemro_logo.png" "${NEMRO_LOGO_DIR}/nemro_logo_black.png")

add_executable(nemro_make_logo "${CMAKE_CURRENT_SOURCE_DIR}/tools/make_logo.cpp")
target_link_libraries(nemro_make_logo PRIVATE nemro_juce)
nemro_juce_user_warnings(nemro_make_logo)

add_custom_command(
    OUTPUT ${NEMRO_LOGO_FILES}
    COMMAND nemro_make_logo "${NEMRO_LOGO_DIR}"
    DEPENDS nemro_make_logo
    COMMENT "Drawing the logo images"
    VERBATIM)

# As for the tolerance document: juce_add_binary_data wants its inputs at configure time;
# placeholders now, and its generation step depends on the real images.
file(MAKE_DIRECTORY "${NEMRO_LOGO_DIR}")
foreach(image IN LISTS NEMRO_LOGO_FILES)
    if(NOT EXISTS "${image}")
        file(WRITE "${image}" "")
    endif()
endforeach()

juce_add_binary_data(nemro_logo_data
    NAMESPACE NemroLogoData
    HEADER_NAME NemroLogoData.h
    SOURCES ${NEMRO_LOGO_FILES})
set_target_properties(nemro_logo_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_nemro_logo_data/JuceLibraryCode/BinaryData1.cpp"
    APPEND
    DEPENDS ${NEMRO_LOGO_FILES})

target_link_libraries(nemro_main PUBLIC nemro_logo_data)
