# dov_library(NAME FOLDER DEPS...): a static library of every .cpp directly in FOLDER,
# program entries excluded. A folder with no sources yet gives an INTERFACE library, so
# folders above it link the same way before and after its first code arrives.
set(DOV_PROGRAM_ENTRIES Veltrom.cpp Stub.cpp)

# Precompiled standard and Qt headers, which take about half of clang's time for a file of
# ours. Only for clang without a compiler launcher: g++ gains little from them, and ccache
# does not reuse objects built with one unless told to be sloppy about it.
set(dov_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(dov_pch_default ON)
endif()
option(DOV_PCH "Precompile the common standard, Qt and GoogleTest headers" ${dov_pch_default})
set(DOV_PCH_HEADERS <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <vector> <QObject> <QPointer> <QString> <QTimer> <QWidget>)

# dov_precompile(TARGET [HEADERS...]): the common headers (and HEADERS) precompiled for TARGET.
function(dov_precompile target)
  if(DOV_PCH)
    target_precompile_headers(${target} PRIVATE ${DOV_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

function(dov_library name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(entry IN LISTS DOV_PROGRAM_ENTRIES)
    list(FILTER sources EXCLUDE REGEX "/${entry}$")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
    dov_precompile(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  set_property(GLOBAL APPEND PROPERTY DOV_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY DOV_FOLDER_${name} ${folder})
endfunction()

# Every folder tools/<name>/ is an executable <name> of its .cpp files, linked with
# everything a tool may need. A tool folder with its own CMakeLists.txt builds itself.
function(dov_tools)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tools/*)
  foreach(dir IN LISTS entries)
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(tool ${dir} NAME)
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
      set_property(GLOBAL APPEND PROPERTY DOV_TOOLS ${tool})
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
      add_executable(${tool} ${sources})
      target_link_libraries(${tool} PRIVATE platform)
      set_property(GLOBAL APPEND PROPERTY DOV_TOOLS ${tool})
    endif()
  endforeach()
endfunction()
