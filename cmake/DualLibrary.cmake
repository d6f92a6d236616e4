# app_dual_library(<name> SOURCES ... [PUBLIC_LINK ...] [PRIVATE_LINK ...])
#
# Compiles the sources once into <name>_objects and makes two libraries of them:
#   <name>        static, linked into the all-in-one App and into the tests;
#   <name>_shared a shared library, for the build that loads the runtime as .so files.
# PUBLIC_LINK names our own dual libraries (their matching variant is linked) or
# third-party targets (linked as they are).
function(app_dual_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objects PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${name}_objects PUBLIC AppShell::BuildFlags)

  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  add_library(${name}_shared SHARED $<TARGET_OBJECTS:${name}_objects>)
  set_target_properties(${name}_shared PROPERTIES OUTPUT_NAME ${name})
  add_library(AppShell::${name} ALIAS ${name})
  add_library(AppShell::${name}_shared ALIAS ${name}_shared)
  foreach(lib IN ITEMS ${name} ${name}_shared)
    target_include_directories(${lib} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${lib} PUBLIC AppShell::BuildFlags)
  endforeach()

  foreach(dep IN LISTS ARG_PUBLIC_LINK)
    if(TARGET ${dep}_shared)
      target_link_libraries(${name}_objects PUBLIC ${dep}_objects)
      target_link_libraries(${name} PUBLIC ${dep})
      target_link_libraries(${name}_shared PUBLIC ${dep}_shared)
    else()
      target_link_libraries(${name}_objects PUBLIC ${dep})
      target_link_libraries(${name} PUBLIC ${dep})
      target_link_libraries(${name}_shared PUBLIC ${dep})
    endif()
  endforeach()
  foreach(dep IN LISTS ARG_PRIVATE_LINK)
    target_link_libraries(${name}_objects PRIVATE ${dep})
    target_link_libraries(${name} PRIVATE ${dep})
    target_link_libraries(${name}_shared PRIVATE ${dep})
  endforeach()
endfunction()
