# korvessa_layer(path deps...): a static library korvessa_<path with / as _>
# from src/<path>/**.cpp, leaving out sub-folders that are layers of their own.
# korvessa_all links every layer.
add_library(korvessa_all INTERFACE)
# platform/desktop and reports/collect/imaging are no layers but the desktop
# and image modules (cmake/desktop_module.cmake, cmake/images_module.cmake).
set(KORVESSA_NESTED_LAYERS scanner/parser scanner/browser scanner/engine scanner/dataforseo platform/desktop
                           reports/collect/imaging)

# korvessa_unity(target path list): unity batches for a target whose path is listed.
function(korvessa_unity target path list)
  if(KORVESSA_UNITY AND path IN_LIST ${list})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVESSA_UNITY_BATCH})
    # g++ flags a coroutine frame that holds a file-local type once the file
    # is included into a batch; the frame stays local to the batch all the same.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(korvessa_layer path)
  string(REPLACE "/" "_" name ${path})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${path}/*.cpp)
  foreach(nested ${KORVESSA_NESTED_LAYERS})
    if(NOT nested STREQUAL path AND nested MATCHES "^${path}/")
      list(FILTER srcs EXCLUDE REGEX "/src/${nested}/")
    endif()
  endforeach()
  if(srcs)
    add_library(korvessa_${name} STATIC ${srcs})
    korvessa_unity(korvessa_${name} ${path} KORVESSA_UNITY_LAYERS)
    target_include_directories(korvessa_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(korvessa_${name} PUBLIC ${ARGN})
  else()
    add_library(korvessa_${name} INTERFACE)
    target_include_directories(korvessa_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(korvessa_${name} INTERFACE ${ARGN})
  endif()
  target_link_libraries(korvessa_all INTERFACE korvessa_${name})
endfunction()

# korvessa_test_dirs(kind label): one test program per folder tests/<kind>/<path>/
# holding .cpp files; it links korvessa_<path> when that layer exists, else every layer.
function(korvessa_test_dirs kind label)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${kind}/*.cpp)
  set(dirs "")
  foreach(f ${files})
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(dir ${dirs})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR}/${kind} ${dir})
    string(REPLACE "/" "_" layer ${rel})
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(target ${kind}_${layer}_tests)
    add_executable(${target} ${srcs})
    korvessa_unity(${target} ${rel} KORVESSA_UNITY_TEST_DIRS)
    if(TARGET korvessa_${layer})
      set(lib korvessa_${layer})
    else()
      set(lib korvessa_all)
    endif()
    target_link_libraries(${target} PRIVATE ${lib} korvessa_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    if(kind STREQUAL "e2e")
      gtest_discover_tests(${target} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
    else()
      # One process per program: starting a sanitized test program costs up
      # to 2 s, which paid once per test case was about half of all test time.
      # One case: ./tests/<program> --gtest_filter='Suite.Case'.
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 1800)
    endif()
  endforeach()
endfunction()
