# Compiler settings shared by every target: warnings as errors, sanitizers for the test build.

option(ZORVA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZORVA_TSAN "Build with ThreadSanitizer (its own build folder; not with ZORVA_SANITIZE)" OFF)
option(ZORVA_FUZZ "Build the modules without Qt and the fuzz targets with clang's libFuzzer" OFF)
if(ZORVA_SANITIZE AND ZORVA_TSAN)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: pick one")
endif()
if(ZORVA_FUZZ AND (ZORVA_SANITIZE OR ZORVA_TSAN OR ZORVA_BUILD_TESTS OR ZORVA_BUILD_BENCH))
    message(FATAL_ERROR "The fuzz tree is a build folder of its own: no tests, benchmarks or other sanitizers")
endif()
if(ZORVA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "libFuzzer needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()

find_program(ZORVA_CCACHE ccache)
if(ZORVA_CCACHE)
    # BASEDIR + NOHASHDIR let a clone in another folder reuse the same cache.
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${ZORVA_CCACHE})
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)
# -Og: the sanitizers' checks cost far less to optimise than at -O1, and GCC still reports values
# that may be used uninitialized. Without variable-location tracking, which costs a quarter to a
# third of each compile;
# sanitizer reports need only the line tables. Every test program links the static modules whole,
# so full, uncompressed debug information filled the disk of a small machine: line tables only,
# compressed in objects and programs.
set(CMAKE_CXX_FLAGS_DEBUG "-Og -g1 -gz -fno-var-tracking")
set(CMAKE_EXE_LINKER_FLAGS_DEBUG "-gz")
set(CMAKE_SHARED_LINKER_FLAGS_DEBUG "-gz")
# lld links a test program in a third of the time the default linker takes (scripts/bootstrap
# installs it).
add_link_options(-fuse-ld=lld)

add_library(zorva_options INTERFACE)
target_compile_options(zorva_options INTERFACE
    -Wall -Wextra -Werror -Wsuggest-override -Wmissing-declarations -Wimplicit-fallthrough
    -Wnon-virtual-dtor $<IF:$<CXX_COMPILER_ID:GNU>,-Wshadow=local,-Wshadow-uncaptured-local>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105329), and
    # std::variant/std::optional members as maybe-uninitialized once inlined at -O3 (bug 105562
    # and kin). The test build keeps the second warning.
    target_compile_options(zorva_options INTERFACE -Wno-restrict
        $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
endif()
# __FILE__ names a source relative to the checkout: unity batches include their sources by
# absolute path, and the compiler cache's base folder does not rewrite what a macro expands to,
# so a clone in another folder would compile every batch again.
target_compile_options(zorva_options INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
target_compile_definitions(zorva_options INTERFACE
    QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

if(ZORVA_SANITIZE)
    set(ZORVA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    # Test code (zorva_test marks it ZORVA_TEST_CODE) keeps ASan's checks of its own memory but
    # not UBSan's checks nor ASan's use-after-scope ones, 27 and 17 % of a test file's compile:
    # the modules the tests drive keep every check. Chosen here rather than undone later on the
    # test's own options, which the compiler reads before these and so could not turn them off.
    set(ZORVA_SANITIZED_TEST_FLAGS -fsanitize=address -fno-omit-frame-pointer
        -fno-sanitize-address-use-after-scope)
    set(test_code "$<BOOL:$<TARGET_PROPERTY:ZORVA_TEST_CODE>>")
    string(REPLACE "," "$<COMMA>" every_check "${ZORVA_SANITIZER_FLAGS}")
    target_compile_options(zorva_options INTERFACE
        "$<${test_code}:${ZORVA_SANITIZED_TEST_FLAGS}>" "$<$<NOT:${test_code}>:${every_check}>")
    target_link_options(zorva_options INTERFACE ${ZORVA_SANITIZER_FLAGS})
endif()
if(ZORVA_FUZZ)
    # Every module carries the coverage the fuzzer follows; only the targets link its main.
    set(ZORVA_FUZZ_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_compile_options(zorva_options INTERFACE ${ZORVA_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
    target_link_options(zorva_options INTERFACE ${ZORVA_FUZZ_FLAGS})
endif()
if(ZORVA_TSAN)
    set(ZORVA_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    target_compile_options(zorva_options INTERFACE ${ZORVA_TSAN_FLAGS})
    target_link_options(zorva_options INTERFACE ${ZORVA_TSAN_FLAGS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        # The instrumentation brings out GCC 12's std::variant maybe-uninitialized false
        # positive (see above) in the persistence code.
        target_compile_options(zorva_options INTERFACE -Wno-maybe-uninitialized)
    endif()
endif()
