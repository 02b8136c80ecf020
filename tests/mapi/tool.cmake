# Tests of mapitool, its JSON item form, and the store reopened after a
# process was killed in the middle of a bulk save. Included from this
# folder's CMakeLists.txt.
if(TARGET mapitool)
  pnappt_test(mapitool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mapitool_test.cpp ${CMAKE_CURRENT_LIST_DIR}/itemjson_test.cpp
    LIBS mapi_itemjson mapi32 win32)
  target_compile_definitions(mapitool_test PRIVATE MAPITOOL_PATH="$<TARGET_FILE:mapitool>"
    MAPITOOL_README="${CMAKE_CURRENT_LIST_DIR}/../../platform/mapi/tool/README.md")
  add_dependencies(mapitool_test mapitool)
endif()
if(TARGET mapi_itemjson)
  find_package(SQLite3 REQUIRED)
  pnappt_test(mapi_crash_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_test.cpp
    LIBS mapi_itemjson mapi32 win32 SQLite::SQLite3)
endif()
