# Helpers that give every target of ours the same shape: sources found by folder,
# the repository root as include root, and warnings as errors for our own code only
# (JUCE's headers come in as system headers).

include(GoogleTest)

# Per-test time limit in seconds; sanitizer builds run several times slower. Inside the
# tests, every wait for another thread, a server or a child process is its normal figure
# times DEZE_TEST_WAIT_SCALE (tests/common/TestTimeouts.h; the node tests get it in their
# environment).
if(DEZE_SANITIZE)
    set(DEZE_TEST_TIMEOUT 2400)
    set(DEZE_HOST_TEST_TIMEOUT 1800)
    set(DEZE_TEST_WAIT_SCALE 6)
else()
    set(DEZE_TEST_TIMEOUT 600)
    set(DEZE_HOST_TEST_TIMEOUT 300)
    set(DEZE_TEST_WAIT_SCALE 1)
endif()

function(deze_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Werror
        -Wno-unused-parameter
        -Wno-missing-field-initializers
        # Nothing of ours reads errno after a maths call; without it the compiler may
        # inline sqrt and call the maths library without its error-reporting wrappers.
        -fno-math-errno)
    if(DEZE_FUZZ)
        # Coverage for the fuzzer and AddressSanitizer; clang's warnings differ from the
        # release compiler's, so they are reported but do not fail this build.
        target_compile_options(${target} PRIVATE -Wno-error -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address)
    endif()
endfunction()

# deze_ship_web_view_host(<target>)
# Copies the web view's browser process (deze_web_view_host) beside the file of <target> (a
# program, or a plug-in module inside its bundle) after each build: the web view starts the
# copy beside the module that holds it.
function(deze_ship_web_view_host target)
    add_custom_target(${target}_web_view_host ALL
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:deze_web_view_host>" "$<TARGET_FILE_DIR:${target}>/"
        VERBATIM)
    add_dependencies(${target}_web_view_host ${target} deze_web_view_host)
endfunction()

# deze_add_library(<name> DIR <folder> [DEPS <targets...>])
# A static library of every .cpp under <folder>.
function(deze_add_library name)
    cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${ARG_DIR}/*.h")
    add_library(${name} STATIC ${sources} ${headers})
    if(NOT sources)
        target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    deze_set_warnings(${name})
endfunction()

# deze_add_test_binary(<name> DIR <folder> [DEPS <targets...>] [SOURCES <files...>]
#                      [TIMEOUT <seconds>])
# One GoogleTest binary of every .cpp under <folder> (or of the SOURCES given); each test
# case is its own ctest entry, ended after TIMEOUT seconds (DEZE_TEST_TIMEOUT by default).
function(deze_add_test_binary name)
    cmake_parse_arguments(ARG "" "DIR;TIMEOUT" "DEPS;SOURCES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT ${DEZE_TEST_TIMEOUT})
    endif()
    if(ARG_SOURCES)
        set(sources ${ARG_SOURCES})
    else()
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
    endif()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE deze_test_common ${ARG_DEPS} GTest::gtest)
    deze_set_warnings(${name})
    target_compile_definitions(${name} PRIVATE
        DEZE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        DEZE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# deze_add_benchmark(<source> [DEPS <targets...>])
function(deze_add_benchmark source)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    get_filename_component(stem "${source}" NAME_WE)
    set(name "bench_${stem}")
    add_executable(${name} "${source}")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    deze_set_warnings(${name})
endfunction()
