# Compiles every JUCE module the suite uses exactly once, into one static library
# (deze_juce) that plug-ins, tests and tools link. JUCE's module targets are
# INTERFACE libraries whose sources would otherwise be compiled into every target
# that links them; here they are linked PRIVATE and only their include paths and
# compile definitions are passed on.

set(DEZE_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_audio_devices
    juce::juce_dsp)

# Debian strips JUCE of its bundled codecs; the system libraries stand in.
pkg_check_modules(DEZE_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg zlib libpng libjpeg)

set(DEZE_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_XRANDR=0
    JUCE_USE_XINERAMA=0
    JUCE_USE_XCURSOR=0)

# JUCE 7.0.5's Linux web view: juce_gui_extra is compiled from a copy whose web view source
# has cmake/patches/juce_linux_web_view.patch applied here.
# - The browser process is our own program, deze_web_view_host (platform/webview), started
#   by exec (posix_spawn) from beside the module that holds the web view. JUCE forks the host
#   and runs GTK in the child without exec: such a child can hang on a lock another host
#   thread held at the fork, and it runs the host's exit handlers when it ends.
# - The channels are socket pairs written without SIGPIPE: a dead browser process cannot end
#   the host when the web view writes to it.
# - The pipe reader ends on a hang-up or end of file instead of spinning on the closed
#   channel (the close of the web view waited for it forever), and its wait for the message
#   thread ends when the web view closes.
# - A closing web view reaps a dead browser process at once, kills one that has not left
#   250 ms after "quit", and closes its descriptors; the first message is awaited 20 s at most.
# - The pipe poll waits up to 50 ms instead of keeping a core busy with a zero time-out.
find_program(DEZE_PATCH_PROGRAM patch REQUIRED)
get_target_property(DEZE_GUI_EXTRA_SOURCES juce_gui_extra INTERFACE_SOURCES)
get_target_property(DEZE_JUCE_MODULES_DIR juce_gui_extra INTERFACE_JUCE_MODULE_PATH)
set(DEZE_PATCHED_GUI_EXTRA "${CMAKE_BINARY_DIR}/juce_patched/juce_gui_extra")
set(DEZE_WEB_VIEW_PATCH "${CMAKE_CURRENT_LIST_DIR}/patches/juce_linux_web_view.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DEZE_WEB_VIEW_PATCH}")
file(COPY "${DEZE_JUCE_MODULES_DIR}/juce_gui_extra" DESTINATION "${CMAKE_BINARY_DIR}/juce_patched"
    PATTERN "juce_linux_X11_WebBrowserComponent.cpp" EXCLUDE
    PATTERN "juce_linux_XEmbedComponent.cpp" EXCLUDE)
file(READ "${DEZE_JUCE_MODULES_DIR}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp" DEZE_WEB_VIEW_SOURCE)
# The patch is made against the source with Unix line ends (JUCE ships it with CRLF).
string(REPLACE "\r\n" "\n" DEZE_WEB_VIEW_SOURCE "${DEZE_WEB_VIEW_SOURCE}")
file(WRITE "${CMAKE_BINARY_DIR}/juce_patched/web_view.orig.cpp" "${DEZE_WEB_VIEW_SOURCE}")
execute_process(
    COMMAND "${DEZE_PATCH_PROGRAM}" --quiet --fuzz=0 --no-backup-if-mismatch --reject-file=-
        --output "${CMAKE_BINARY_DIR}/juce_patched/web_view.cpp.in"
        "${CMAKE_BINARY_DIR}/juce_patched/web_view.orig.cpp" "${DEZE_WEB_VIEW_PATCH}"
    RESULT_VARIABLE DEZE_WEB_VIEW_PATCH_RESULT)
if(NOT DEZE_WEB_VIEW_PATCH_RESULT EQUAL 0)
    message(FATAL_ERROR "JUCE's Linux web view source changed: ${DEZE_WEB_VIEW_PATCH} does not apply")
endif()
# A browser host that ends while its web view is open (killed, crashed) is reported to the
# component on the message thread as the network error "deze-browser-host-gone", so the
# editor can say so and start a new one; a closing web view is gone first and hears nothing.
file(READ "${CMAKE_BINARY_DIR}/juce_patched/web_view.cpp.in" DEZE_WEB_VIEW_PATCHED)
set(DEZE_WEB_VIEW_GONE_ANCHOR "    void receiverHadError() override { browserHostGone = true; }")
string(FIND "${DEZE_WEB_VIEW_PATCHED}" "${DEZE_WEB_VIEW_GONE_ANCHOR}" DEZE_WEB_VIEW_GONE_AT)
if(DEZE_WEB_VIEW_GONE_AT EQUAL -1)
    message(FATAL_ERROR "JUCE's Linux web view source changed: the end of its browser host cannot be reported")
endif()
string(REPLACE "${DEZE_WEB_VIEW_GONE_ANCHOR}"
    "    void receiverHadError() override\n    {\n        if (browserHostGone.exchange (true))\n            return;\n        MessageManager::callAsync ([weak = WeakReference<Pimpl> (this)]\n        {\n            if (auto* pimpl = weak.get())\n                pimpl->owner.pageLoadHadNetworkError (\"deze-browser-host-gone\");\n        });\n    }"
    DEZE_WEB_VIEW_PATCHED "${DEZE_WEB_VIEW_PATCHED}")
file(WRITE "${CMAKE_BINARY_DIR}/juce_patched/web_view_reporting.cpp.in" "${DEZE_WEB_VIEW_PATCHED}")
configure_file("${CMAKE_BINARY_DIR}/juce_patched/web_view_reporting.cpp.in"
    "${DEZE_PATCHED_GUI_EXTRA}/native/juce_linux_X11_WebBrowserComponent.cpp" COPYONLY)
# JUCE 7.0.5's XEmbed (which embeds the browser's window) posts a resize step that holds the
# embedding component by a raw pointer; a web view closed before that step runs (an editor
# opened and closed quickly) was then used after deletion. The step now holds a safe pointer.
file(READ "${DEZE_JUCE_MODULES_DIR}/juce_gui_extra/native/juce_linux_XEmbedComponent.cpp" DEZE_XEMBED_SOURCE)
set(DEZE_XEMBED_RAW_STEP "MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});")
string(FIND "${DEZE_XEMBED_SOURCE}" "${DEZE_XEMBED_RAW_STEP}" DEZE_XEMBED_AT)
if(DEZE_XEMBED_AT EQUAL -1)
    message(FATAL_ERROR "JUCE's XEmbed source changed: its posted resize step could not be patched")
endif()
string(REPLACE "${DEZE_XEMBED_RAW_STEP}"
    "MessageManager::callAsync ([this, safeOwner = Component::SafePointer<Component> (&owner)] { if (safeOwner != nullptr) componentMovedOrResized (owner, true, true); });"
    DEZE_XEMBED_SOURCE "${DEZE_XEMBED_SOURCE}")
file(WRITE "${CMAKE_BINARY_DIR}/juce_patched/xembed.cpp.in" "${DEZE_XEMBED_SOURCE}")
configure_file("${CMAKE_BINARY_DIR}/juce_patched/xembed.cpp.in"
    "${DEZE_PATCHED_GUI_EXTRA}/native/juce_linux_XEmbedComponent.cpp" COPYONLY)
list(TRANSFORM DEZE_GUI_EXTRA_SOURCES REPLACE "^${DEZE_JUCE_MODULES_DIR}/juce_gui_extra/" "${DEZE_PATCHED_GUI_EXTRA}/")
set_target_properties(juce_gui_extra PROPERTIES INTERFACE_SOURCES "${DEZE_GUI_EXTRA_SOURCES}")

# JUCE 7.0.5's ChildProcess (which its Linux file chooser uses to run zenity or kdialog, and
# `which` before them) forks the calling process and execs in the child. After a fork every
# page the host's audio thread writes takes a copy-on-write fault, and a large host's page
# tables are copied while its threads wait. juce_core is compiled from a copy that starts the
# child with posix_spawnp (glibc starts it with CLONE_VM|CLONE_VFORK: nothing is copied), with
# the same standard output and error; a program that cannot be started now fails the start
# instead of leaving a child that exits with 255.
get_target_property(DEZE_CORE_SOURCES juce_core INTERFACE_SOURCES)
set(DEZE_PATCHED_CORE "${CMAKE_BINARY_DIR}/juce_patched/juce_core")
file(COPY "${DEZE_JUCE_MODULES_DIR}/juce_core" DESTINATION "${CMAKE_BINARY_DIR}/juce_patched"
    PATTERN "juce_posix_SharedCode.h" EXCLUDE
    PATTERN "juce_BasicNativeHeaders.h" EXCLUDE)
file(READ "${DEZE_JUCE_MODULES_DIR}/juce_core/native/juce_BasicNativeHeaders.h" DEZE_CORE_HEADERS)
string(REPLACE "\r\n" "\n" DEZE_CORE_HEADERS "${DEZE_CORE_HEADERS}")
set(DEZE_CORE_HEADERS_ANCHOR " #include <sys/vfs.h>\n #include <sys/wait.h>\n")
string(REPLACE "${DEZE_CORE_HEADERS_ANCHOR}" "${DEZE_CORE_HEADERS_ANCHOR} #include <spawn.h>\n"
    DEZE_CORE_HEADERS_PATCHED "${DEZE_CORE_HEADERS}")
if(DEZE_CORE_HEADERS_PATCHED STREQUAL DEZE_CORE_HEADERS)
    message(FATAL_ERROR "JUCE's native headers changed: <spawn.h> could not be added")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/juce_patched/core_headers.h.in" "${DEZE_CORE_HEADERS_PATCHED}")
configure_file("${CMAKE_BINARY_DIR}/juce_patched/core_headers.h.in"
    "${DEZE_PATCHED_CORE}/native/juce_BasicNativeHeaders.h" COPYONLY)
file(READ "${DEZE_JUCE_MODULES_DIR}/juce_core/native/juce_posix_SharedCode.h" DEZE_POSIX_SOURCE)
string(REPLACE "\r\n" "\n" DEZE_POSIX_SOURCE "${DEZE_POSIX_SOURCE}")
set(DEZE_FORK_FIRST "            auto result = fork();\n")
set(DEZE_FORK_LAST "                close (pipeHandles[1]); // close the write handle\n            }\n")
string(FIND "${DEZE_POSIX_SOURCE}" "${DEZE_FORK_FIRST}" DEZE_FORK_AT)
string(FIND "${DEZE_POSIX_SOURCE}" "${DEZE_FORK_LAST}" DEZE_FORK_END)
if(DEZE_FORK_AT EQUAL -1 OR DEZE_FORK_END LESS DEZE_FORK_AT)
    message(FATAL_ERROR "JUCE's ChildProcess source changed: its fork could not be replaced")
endif()
string(LENGTH "${DEZE_FORK_LAST}" DEZE_FORK_LAST_LENGTH)
math(EXPR DEZE_FORK_TAIL "${DEZE_FORK_END} + ${DEZE_FORK_LAST_LENGTH}")
string(SUBSTRING "${DEZE_POSIX_SOURCE}" 0 ${DEZE_FORK_AT} DEZE_POSIX_HEAD)
string(SUBSTRING "${DEZE_POSIX_SOURCE}" ${DEZE_FORK_TAIL} -1 DEZE_POSIX_REST)
file(READ "${CMAKE_CURRENT_LIST_DIR}/patches/juce_child_process_spawn.inc" DEZE_SPAWN_CODE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/patches/juce_child_process_spawn.inc")
file(WRITE "${CMAKE_BINARY_DIR}/juce_patched/posix_shared.h.in" "${DEZE_POSIX_HEAD}${DEZE_SPAWN_CODE}${DEZE_POSIX_REST}")
configure_file("${CMAKE_BINARY_DIR}/juce_patched/posix_shared.h.in"
    "${DEZE_PATCHED_CORE}/native/juce_posix_SharedCode.h" COPYONLY)
list(TRANSFORM DEZE_CORE_SOURCES REPLACE "^${DEZE_JUCE_MODULES_DIR}/juce_core/" "${DEZE_PATCHED_CORE}/")
set_target_properties(juce_core PROPERTIES INTERFACE_SOURCES "${DEZE_CORE_SOURCES}")

# JUCE 7.0.5's VST3 client copies each block into scratch buffers sized for the block size
# the host announced; a host that then sends a larger block overruns them. The plug-ins'
# wrapper is compiled from a copy whose process() first grows those buffers to the block it
# was given (an allocation, but only for a host that breaks its own announcement).
get_target_property(DEZE_VST3_CLIENT_SOURCES juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(DEZE_PATCHED_CLIENT "${CMAKE_BINARY_DIR}/juce_patched/juce_audio_plugin_client")
file(COPY "${DEZE_JUCE_MODULES_DIR}/juce_audio_plugin_client" DESTINATION "${CMAKE_BINARY_DIR}/juce_patched"
    PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)
file(READ "${DEZE_JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp" DEZE_VST3_WRAPPER_SOURCE)
set(DEZE_VST3_PROCESS_ANCHOR "        // If all of these are zero, the host is attempting to flush parameters without processing audio.\n")
string(REPLACE "${DEZE_VST3_PROCESS_ANCHOR}"
    "        if (data.numSamples > processSetup.maxSamplesPerBlock)\n        {\n            processSetup.maxSamplesPerBlock = data.numSamples;\n            bufferMapper.prepare (data.numSamples);\n        }\n\n${DEZE_VST3_PROCESS_ANCHOR}"
    DEZE_VST3_WRAPPER_PATCHED "${DEZE_VST3_WRAPPER_SOURCE}")
if(DEZE_VST3_WRAPPER_PATCHED STREQUAL DEZE_VST3_WRAPPER_SOURCE)
    message(FATAL_ERROR "JUCE's VST3 wrapper source changed: its block-size guard could not be added")
endif()
# On Linux the module runs its own message thread, and the host creates instances on a thread
# of its own. The parameter tree starts its timer before it has added its parameters, so on a
# slow construction (a debugger, a sanitizer, a loaded machine) the timer could walk the
# parameter map while the constructor was still inserting into it. Instances are created
# while the module's message thread is held, as JUCE already does when it destroys them.
set(DEZE_VST3_CREATE_ANCHOR "                if (auto* instance = entry->createFunction (host))\n")
string(REPLACE "${DEZE_VST3_CREATE_ANCHOR}"
    "               #if JUCE_LINUX || JUCE_BSD\n                const MessageManagerLock constructionLock;\n               #endif\n${DEZE_VST3_CREATE_ANCHOR}"
    DEZE_VST3_WRAPPER_LOCKED "${DEZE_VST3_WRAPPER_PATCHED}")
if(DEZE_VST3_WRAPPER_LOCKED STREQUAL DEZE_VST3_WRAPPER_PATCHED)
    message(FATAL_ERROR "JUCE's VST3 wrapper source changed: instance creation could not be locked")
endif()
set(DEZE_VST3_WRAPPER_PATCHED "${DEZE_VST3_WRAPPER_LOCKED}")
file(WRITE "${CMAKE_BINARY_DIR}/juce_patched/vst3_wrapper.cpp.in" "${DEZE_VST3_WRAPPER_PATCHED}")
configure_file("${CMAKE_BINARY_DIR}/juce_patched/vst3_wrapper.cpp.in"
    "${DEZE_PATCHED_CLIENT}/VST3/juce_VST3_Wrapper.cpp" COPYONLY)
list(TRANSFORM DEZE_VST3_CLIENT_SOURCES REPLACE "^${DEZE_JUCE_MODULES_DIR}/juce_audio_plugin_client/" "${DEZE_PATCHED_CLIENT}/")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${DEZE_VST3_CLIENT_SOURCES}")

# A fuzz build can link the JUCE archive of a regular (GCC, unsanitized) build of the same
# checkout instead of compiling JUCE again with clang: the test suite's short fuzz runs do
# (ctest entry fuzz_targets), as JUCE instrumented is minutes of compiling at the start of a
# fresh run (juce_core.cpp alone about a minute of CPU). JUCE then
# runs without AddressSanitizer and without coverage; our own code keeps both. The long runs
# of scripts/fuzz.sh leave it empty and instrument JUCE as well.
set(DEZE_FUZZ_JUCE_ARCHIVE "" CACHE FILEPATH
    "Fuzz builds only: libdeze_juce.a of a regular build of this checkout, linked instead of compiling JUCE")
if(DEZE_FUZZ_JUCE_ARCHIVE AND NOT DEZE_FUZZ)
    message(FATAL_ERROR "DEZE_FUZZ_JUCE_ARCHIVE is for fuzz builds (DEZE_FUZZ=ON) only")
endif()

if(DEZE_FUZZ_JUCE_ARCHIVE)
    if(NOT EXISTS "${DEZE_FUZZ_JUCE_ARCHIVE}")
        message(FATAL_ERROR "DEZE_FUZZ_JUCE_ARCHIVE names no file: ${DEZE_FUZZ_JUCE_ARCHIVE}")
    endif()
    # The module targets are not linked (they would compile their sources into this target):
    # the archive holds them, and what they link is named here.
    add_library(deze_juce STATIC "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_link_libraries(deze_juce PUBLIC
        "${DEZE_FUZZ_JUCE_ARCHIVE}"
        juce::juce_atomic_wrapper
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
else()
    add_library(deze_juce STATIC)
    target_link_libraries(deze_juce PRIVATE
        ${DEZE_JUCE_MODULES}
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_link_libraries(deze_juce
    PUBLIC
        PkgConfig::DEZE_CODECS
        Threads::Threads
        rt
        ${CMAKE_DL_LIBS})

target_compile_definitions(deze_juce PUBLIC ${DEZE_JUCE_DEFINITIONS})
if(DEZE_FUZZ AND NOT DEZE_FUZZ_JUCE_ARCHIVE)
    # The fuzzers reach into JUCE's readers and parsers: give them coverage there too.
    target_compile_options(deze_juce PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
endif()
target_compile_features(deze_juce PUBLIC cxx_std_17)

# Re-export what the module targets carry, so users of deze_juce see the same headers
# and the same module configuration without compiling the module sources again.
foreach(module IN LISTS DEZE_JUCE_MODULES)
    target_include_directories(deze_juce SYSTEM PUBLIC
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(deze_juce PUBLIC
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
foreach(dep JUCE_CURL_LINUX_DEPS JUCE_BROWSER_LINUX_DEPS JUCE_IMG_LINUX_DEPS
            juce_graphics_LINUX_DEPS juce_audio_devices_LINUX_DEPS)
    target_link_libraries(deze_juce PUBLIC juce::pkgconfig_${dep})
endforeach()
target_compile_options(deze_juce PRIVATE -w)
