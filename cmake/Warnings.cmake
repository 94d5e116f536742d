# The set-up command's build never fails on a warning, while the test command, which reuses the
# same folder, fails on any. A second set of flags would compile everything of ours twice, so
# that folder compiles without -Werror and each compile notes its warnings beside its object
# (compile-noting-warnings.sh); the test command fails while a current object has a note.
if(NEMRO_NOTE_WARNINGS)
    foreach(language C CXX)
        set(CMAKE_${language}_COMPILER_LAUNCHER
            "${CMAKE_CURRENT_LIST_DIR}/compile-noting-warnings.sh" ${CMAKE_${language}_COMPILER_LAUNCHER})
    endforeach()
endif()

# Strict warnings for our own code. JUCE's sources are compiled in nemro_juce with
# JUCE's recommended set instead, because its headers warn under g++ 12.
function(nemro_strict_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wdouble-promotion -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
        -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
    if(NEMRO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Our code that includes JUCE headers: JUCE's own headers do not survive the strict set,
# so these targets get the strict set minus what JUCE trips, with JUCE as system headers.
function(nemro_juce_user_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
        -Wformat=2 -Wimplicit-fallthrough -Wno-dangling-pointer)
    if(NEMRO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
