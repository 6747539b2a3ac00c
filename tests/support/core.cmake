# The test helpers that need no test framework (temporary directory, files,
# a bound port, request objects): testsupport links them, and so do the fuzz
# targets, which have no test framework.
if(NOT TARGET testcore)
  add_library(testcore STATIC
    ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bound_port.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/valgrind.cpp)
  target_include_directories(testcore PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
