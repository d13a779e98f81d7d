# Compiler settings shared by every target: warnings (errors under CI), sanitizers, ccache.
option(PROJECT_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PROJECT_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(PROJECT_FUZZ "Build fuzz targets with libFuzzer" OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
    add_compile_options(-Werror)
endif()

if(PROJECT_SANITIZE_ADDRESS)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    add_compile_definitions(PROJECT_SANITIZED=1)
endif()
if(PROJECT_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(PROJECT_SANITIZED=1 PROJECT_TSAN=1)
endif()
if(PROJECT_FUZZ)
    # Undefined behaviour halts a run like a crash does, so no finding scrolls past unnoticed.
    add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# GCC 12 reports std::variant members of Value/Result as maybe-uninitialized when optimising; the
# warning is a known false positive there and would otherwise fail release builds under -Werror.
# At -O3 it also misreads the standard library's own copies and comparisons of strings and byte
# vectors once inlined ("literal" + std::string, a vector<uint8_t> growing) as overlapping or out of
# bounds; those warnings stay on in the debug and sanitizer builds, which inline less.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict> $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds>
                            $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overread>
                            $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>)
    endif()
endif()
