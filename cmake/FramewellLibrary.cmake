# framewell_add_library(NAME [STATIC|SHARED|MODULE] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]
#                       [EXPORTS version-script])
# One library per folder, named after the folder (fw_<folder>[_<part>]). Its headers are
# included from the top of the tree ("platform/sharing/Syphon.h"). DEPS are the libraries whose
# headers this library's headers include (linked publicly); PRIVATE_DEPS those only its sources
# use. A library links every library whose headers it includes. MODULE: a plug-in that another
# program loads (dlopen), which nothing links. EXPORTS (SHARED, MODULE): only the symbols the
# linker version script names leave the library; the C++ inside stays private to it.
function(framewell_add_library name)
  cmake_parse_arguments(L "STATIC;SHARED;MODULE" "EXPORTS" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "framewell_add_library(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_SOURCES)
    message(FATAL_ERROR "framewell_add_library(${name}): no SOURCES")
  endif()
  set(kind "")
  if(L_STATIC)
    set(kind STATIC)
  elseif(L_SHARED)
    set(kind SHARED)
  elseif(L_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  if(L_EXPORTS)
    target_link_options(${name} PRIVATE -Wl,--version-script=${L_EXPORTS})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${L_EXPORTS})
  endif()
endfunction()

# framewell_add_executable(NAME SOURCES ... [LIBS ...] [VERSIONED] [INSTALL [DESTINATION dir]])
# One program of the build, in build/bin unless its folder says otherwise. LIBS are linked
# privately. VERSIONED: FRAMEWELL_VERSION is the project's version (for --version). INSTALL: into
# the prefix's bin/, or DESTINATION (relative to the prefix).
function(framewell_add_executable name)
  cmake_parse_arguments(E "VERSIONED;INSTALL" "DESTINATION" "SOURCES;LIBS" ${ARGN})
  if(E_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "framewell_add_executable(${name}): unknown arguments ${E_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT E_SOURCES)
    message(FATAL_ERROR "framewell_add_executable(${name}): no SOURCES")
  endif()
  add_executable(${name} ${E_SOURCES})
  target_link_libraries(${name} PRIVATE ${E_LIBS})
  if(E_VERSIONED)
    target_compile_definitions(${name} PRIVATE FRAMEWELL_VERSION="${PROJECT_VERSION}")
  endif()
  if(E_INSTALL)
    if(NOT E_DESTINATION)
      set(E_DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    install(TARGETS ${name} RUNTIME DESTINATION ${E_DESTINATION})
  endif()
endfunction()
