# JUCE's plug-in hosting, for tests that load the built plug-ins as a host would. Only
# juce_audio_processors changes with hosting switched on, so only it is compiled again;
# linked before nemro_juce, its objects replace the non-hosting ones.
get_target_property(_nemro_processor_module_path juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
add_library(nemro_juce_host STATIC
    "${_nemro_processor_module_path}/juce_audio_processors/juce_audio_processors.cpp"
    "${_nemro_processor_module_path}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp")
target_compile_definitions(nemro_juce_host PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
target_link_libraries(nemro_juce_host PUBLIC nemro_juce)
target_compile_options(nemro_juce_host PRIVATE -w)
