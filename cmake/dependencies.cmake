# Every library Tovaro builds on, found the standard way. Targets use the names below:
#   Boost::headers, tovaro_boost_url, nlohmann_json::nlohmann_json, tovaro_fmt, tovaro_spdlog,
#   GTest::gtest_main (tests only), PkgConfig, Threads::Threads.
#
# TOVARO_LIBCXX: a build against libc++ (the `portable` preset, our stand-in for the Mac's
# toolchain). Debian builds fmt, spdlog, Boost.URL and GoogleTest against libstdc++, and their
# compiled libraries cannot be linked into a libc++ program; there they are taken header-only
# (fmt, spdlog), compiled here from their sources (Boost.URL's src.hpp, GoogleTest from
# /usr/src/googletest). Debian's libimgui.a links as it is: of its objects only imgui_stdlib.o
# uses standard-library types, and the overlay does not use it.

option(TOVARO_LIBCXX "Build against libc++: take fmt, spdlog, Boost.URL and GoogleTest header-only or from source" OFF)

find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)

add_library(tovaro_fmt INTERFACE)
add_library(tovaro_spdlog INTERFACE)
if(TOVARO_LIBCXX)
  # libc++ marks std::aligned_storage deprecated in C++23, and Boost.Beast 1.81 still uses it.
  add_compile_definitions(_LIBCPP_DISABLE_DEPRECATION_WARNINGS)
  target_link_libraries(tovaro_fmt INTERFACE fmt::fmt-header-only)
  # spdlog without SPDLOG_COMPILED_LIB is header-only; Debian's headers use the external fmt.
  target_compile_definitions(tovaro_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
  target_link_libraries(tovaro_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)

  add_library(tovaro_boost_url STATIC ${PROJECT_SOURCE_DIR}/cmake/boost_url.cpp)
  target_link_libraries(tovaro_boost_url PUBLIC Boost::headers)
  target_compile_definitions(tovaro_boost_url PUBLIC BOOST_URL_NO_LIB)
  set_target_properties(tovaro_boost_url PROPERTIES COMPILE_OPTIONS -w)
else()
  target_link_libraries(tovaro_fmt INTERFACE fmt::fmt)
  target_link_libraries(tovaro_spdlog INTERFACE spdlog::spdlog)
  add_library(tovaro_boost_url INTERFACE)
  target_link_libraries(tovaro_boost_url INTERFACE Boost::url)
endif()

if(BUILD_TESTING)
  if(TOVARO_LIBCXX)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(TOVARO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
    if(NOT EXISTS ${TOVARO_GOOGLETEST_SOURCE}/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest's sources are not in ${TOVARO_GOOGLETEST_SOURCE} "
        "(Debian's googletest package); set TOVARO_GOOGLETEST_SOURCE")
    endif()
    add_subdirectory(${TOVARO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
