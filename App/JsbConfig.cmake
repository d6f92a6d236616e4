# Turns App/jsb-config.json into a C++ source holding its text (JSB_CONFIG_SOURCE).
# The file's shape is checked here so that a broken white-label file fails the build,
# not the game: a JSON object whose members are texts, except the boolean
# "engageApsForProduction".
set(JSB_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/jsb-config.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JSB_CONFIG_FILE})
file(READ ${JSB_CONFIG_FILE} JSB_CONFIG_TEXT)

string(JSON jsb_type ERROR_VARIABLE jsb_error TYPE "${JSB_CONFIG_TEXT}")
if(jsb_error OR NOT jsb_type STREQUAL "OBJECT")
  message(FATAL_ERROR "${JSB_CONFIG_FILE}: not a JSON object ${jsb_error}")
endif()
string(JSON jsb_count LENGTH "${JSB_CONFIG_TEXT}")
math(EXPR jsb_last "${jsb_count} - 1")
foreach(index RANGE ${jsb_last})
  string(JSON jsb_key MEMBER "${JSB_CONFIG_TEXT}" ${index})
  string(JSON jsb_type TYPE "${JSB_CONFIG_TEXT}" ${jsb_key})
  if(jsb_key STREQUAL "engageApsForProduction")
    set(jsb_expected BOOLEAN)
  else()
    set(jsb_expected STRING)
  endif()
  if(NOT jsb_type STREQUAL jsb_expected)
    message(FATAL_ERROR "${JSB_CONFIG_FILE}: \"${jsb_key}\" is ${jsb_type}, expected ${jsb_expected}")
  endif()
endforeach()
# The text goes into a raw string literal, which this sequence would end early.
string(FIND "${JSB_CONFIG_TEXT}" ")jsbconfig\"" jsb_delimiter)
if(NOT jsb_delimiter EQUAL -1)
  message(FATAL_ERROR "${JSB_CONFIG_FILE}: contains the sequence )jsbconfig\"")
endif()

set(JSB_CONFIG_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/JsbConfigText.cpp)
configure_file(JsbConfigText.cpp.in ${JSB_CONFIG_SOURCE} @ONLY)
