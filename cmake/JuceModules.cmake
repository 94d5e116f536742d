# JUCE's modules are INTERFACE libraries that add their sources to every target linking them.
# nemro_juce_modules_library(<name> <module>...) compiles the given modules' sources once into
# the static library <name> and leaves the modules as headers, definitions and system libraries
# only, so that nothing linking <name> compiles JUCE again.
find_package(JUCE CONFIG REQUIRED)

function(nemro_juce_modules_library name)
    add_library(${name} STATIC)
    foreach(module IN LISTS ARGN)
        get_target_property(module_sources ${module} INTERFACE_SOURCES)
        if(module_sources)
            target_sources(${name} PRIVATE ${module_sources})
            set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
        endif()
        target_link_libraries(${name} PUBLIC juce::${module})
    endforeach()
    target_compile_options(${name} PRIVATE -w)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
