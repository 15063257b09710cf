# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a source file includes a header of a layer above its own. Run as
#   cmake -DSOURCE_DIR=<src folder> -P CheckLayers.cmake
# Every folder lists the folders it may include; a folder missing from the list may include
# nothing of the project, so a new subsystem must be placed here before it builds.
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(ground base platform)
set(allowed_base ${ground})
set(allowed_platform ${ground})
set(allowed_input ${ground} input)
set(allowed_threading ${ground} input threading)
set(allowed_viewer ${ground} input viewer)
set(allowed_demo ${ground} input demo)
set(allowed_calibration ${ground} input calibration)
set(allowed_experimental ${ground} input experimental)
set(allowed_analysis ${ground} input threading calibration experimental analysis)
set(allowed_stacking ${ground} input threading viewer calibration experimental analysis stacking)
set(allowed_frameview ${ground} input threading viewer calibration experimental analysis stacking frameview)
set(allowed_app ${ground} input threading viewer calibration experimental analysis stacking frameview demo app)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(failures "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(folder STREQUAL source)
    continue()  # a file at the top of the tree, outside every layer
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
    if(NOT target IN_LIST allowed_${folder})
      string(STRIP "${line}" line)
      string(APPEND failures "  ${source}: ${line} (${folder} may not include ${target})\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Includes that point up the layers (base, platform < input < threading < analysis "
                      "< stacking < frameview < app):\n${failures}")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
