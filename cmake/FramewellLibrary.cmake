# framewell_add_library(NAME [STATIC|SHARED|MODULE] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One library per folder, named after the folder (fw_<folder>[_<part>]). Its headers are
# included from the top of the tree ("platform/sharing/Syphon.h"). DEPS are the libraries whose
# headers this library's headers include (linked publicly); PRIVATE_DEPS those only its sources
# use. A library links every library whose headers it includes. MODULE: a plug-in that another
# program loads (dlopen), which nothing links.
function(framewell_add_library name)
  cmake_parse_arguments(L "STATIC;SHARED;MODULE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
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
endfunction()
