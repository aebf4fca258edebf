# cmake -DSOURCE_DIR=<repository> -P cmake/CheckLayers.cmake
#
# The layers of the code, lowest first; a file may include its own layer and the ones
# below, never one above:
#   1. suite foundation   suite/dsp, suite/audio, suite/state, suite/log, suite/plugin, suite/catalog,
#                         suite/net
#   2. platform           platform/ (page bridge, web view, windows, drag, workers)
#   3. editor frame       suite/editor
#   4. products           loops/, ambience/, sampler/, drums/ (no product includes another:
#                         the shells of "Deze Zevir", "Deze Sampler" and "Deze Drums" are
#                         written against the suite and the platform alone)
# The libraries follow the same order (a lower one never links a higher one), so a call
# up the layers fails to link; this check also catches an include of a header alone.
# Fails listing every include that runs up.

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers: pass -DSOURCE_DIR=<repository>")
endif()

set(products loops ambience sampler drums)
set(foundation_folders suite/dsp suite/audio suite/state suite/log suite/plugin suite/catalog suite/net)

# forbidden_<folder>: include prefixes a file under <folder> must not use.
foreach(folder IN LISTS foundation_folders)
    set(forbidden_${folder} platform/ suite/editor/ loops/ ambience/ sampler/ drums/)
endforeach()
set(forbidden_platform suite/editor/ loops/ ambience/ sampler/ drums/)
set(forbidden_suite/editor loops/ ambience/ sampler/ drums/)
foreach(product IN LISTS products)
    set(forbidden_${product})
    foreach(other IN LISTS products)
        if(NOT other STREQUAL product)
            list(APPEND forbidden_${product} ${other}/)
        endif()
    endforeach()
endforeach()

set(violations "")
foreach(folder IN LISTS foundation_folders ITEMS platform suite/editor ${products})
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
            foreach(prefix IN LISTS forbidden_${folder})
                string(FIND "${included}" "${prefix}" at)
                if(at EQUAL 0)
                    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                    string(APPEND violations "\n  ${shown} includes ${included}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Includes that run up the layers (see cmake/CheckLayers.cmake):${violations}")
endif()
message(STATUS "Layers: no include runs up")
