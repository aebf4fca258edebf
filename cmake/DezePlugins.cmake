# deze_add_vst3_plugin(<target> CODE <4 chars> PRODUCT <name> PROCESSOR_LIB <lib>
#                      ENTRY <source> [UI_DIRS <folders...>])
#
# A VST3 instrument of the suite. JUCE's plug-in wrapper is the only JUCE code compiled
# for it; everything else comes from deze_juce and the product's processor library. The
# bundle carries Contents/Resources/ui, filled from the given folders after each build, with
# the suite's page kit (suite/ui) in its "kit" folder.
function(deze_add_vst3_plugin target)
    cmake_parse_arguments(ARG "" "CODE;PRODUCT;PROCESSOR_LIB;ENTRY" "UI_DIRS" ${ARGN})

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT}"
        COMPANY_NAME "Deze Audio"
        BUNDLE_ID "com.dezeaudio.${target}"
        PLUGIN_MANUFACTURER_CODE Deze
        PLUGIN_CODE ${ARG_CODE}
        FORMATS VST3
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        VST3_CATEGORIES Instrument Synth
        COPY_PLUGIN_AFTER_BUILD FALSE
        VERSION ${PROJECT_VERSION})

    target_sources(${target} PRIVATE "${ARG_ENTRY}")
    target_link_libraries(${target} PUBLIC deze_juce PRIVATE ${ARG_PROCESSOR_LIB})
    deze_set_warnings(${target})

    # The web view's browser process sits beside the module, in <bundle>/Contents/x86_64-linux.
    deze_ship_web_view_host(${target}_VST3)

    # The module lands in <bundle>/Contents/x86_64-linux; its resources sit beside that.
    set(ui_dest "$<TARGET_FILE_DIR:${target}_VST3>/../Resources/ui")
    add_custom_command(TARGET ${target}_VST3 POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${ui_dest}")
    foreach(dir IN LISTS ARG_UI_DIRS)
        add_custom_command(TARGET ${target}_VST3 POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_directory "${dir}" "${ui_dest}")
    endforeach()
    # Every page gets the suite's page kit (bridge helper, controls, shared styles) as "kit/".
    add_custom_command(TARGET ${target}_VST3 POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/suite/ui" "${ui_dest}/kit")
endfunction()

# deze_set_developer_ui_folder(<source> <folder>)
# Development builds (Debug, RelWithDebInfo) compile the checkout's page folder <folder> into
# <source> as DEZE_DEVELOPER_UI_FOLDER, the product's UiFolderProfile `developerFolderPath`.
# It is searched only while a developer asks for it (DEZE_UI_FROM_CHECKOUT=1): then it wins
# over the bundle's own copy, so edits of the page show at once. Other builds leave it out.
function(deze_set_developer_ui_folder source folder)
    if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
        set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_DEFINITIONS
            "DEZE_DEVELOPER_UI_FOLDER=\"${folder}\"")
    endif()
endfunction()
