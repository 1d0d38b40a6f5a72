# What makes a first build affordable on a small machine. Most of a source's compile time goes to
# code generation for the templates and coroutine frames it instantiates (the JSON decoders, QCoro
# tasks, GoogleTest's assertions), the rest to reading the same Qt, JSON and GoogleTest headers
# again. So:
# - the libraries and the test programs compile their sources in batches (a unity build): what
#   one batch instantiates is generated once instead of once per source. The files of a batch
#   share one translation unit, so no two files of a program may define a file-local name (an
#   anonymous-namespace helper, constant, fixture or alias) the same way twice or differently:
#   what several files need lives once in their folder's header or tests/common, the rest carries
#   its file's subject in its name, and a file names a namespace rather than opening it with a
#   using-directive that would reach the files after it;
# - the test programs also share one precompiled header of the heavy common headers (those that
#   reach Qt Test make their own), and generate cheaper code: -Og with line tables only (-g1),
#   enough for a backtrace with file and line; the libraries they test stay -O2, and so do the
#   benchmarks and the loopback servers (the tests' common library), whose figures would
#   otherwise measure unoptimised test code;
# - the libraries keep full debug information, with the costly variable-location tracking off,
#   and those that reach Qt Core share a precompiled header too (the standard library, Qt Core,
#   QCoro and nlohmann/json).
#
# vk_speed_up_build() runs once every target exists: it walks the targets of the tree and treats
# each one by what it links (GoogleTest or the benchmark library make it a test program; a
# precompiled header holds the standard library and whichever of Qt Core, Qt Network and QCoro,
# Qt Widgets, Qt Test, nlohmann/json and GoogleTest its program reaches, the shared one all but Qt
# Widgets and Qt Test), so a target added later is covered without naming it here.

# The fuzzing build (clang, instrumented) keeps plain compiles: it is small and built on its own.
if(VK_FUZZ)
  set(vk_speed_default OFF)
else()
  set(vk_speed_default ON)
endif()
option(VK_PCH "Precompile the heavy common headers" ${vk_speed_default})
option(VK_UNITY "Compile the libraries' and test programs' sources in batches (unity build)"
  ${vk_speed_default})
set(VK_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")
set(VK_TEST_UNITY_BATCH_SIZE 8 CACHE STRING
  "Sources per batch of the test and benchmark programs' unity build")
# The linker of the test and benchmark programs. Their links are a cold build's last steps, where
# few run side by side; lld (Debian's lld) does them in a third of the CPU time of GNU ld, with the
# same debug information for gdb. Empty, or a linker the compiler can't use: the default one.
set(VK_TEST_LINKER "lld" CACHE STRING
  "Linker of the test and benchmark programs (-fuse-ld=<name>); empty for the default")
if(VK_TEST_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${VK_TEST_LINKER}" vk_test_linker_${VK_TEST_LINKER}_works)
endif()
# Code generation of the test and benchmark programs in the optimised builds (the sanitizer's
# Debug build keeps its own).
set(VK_TEST_CODEGEN "-Og;-g1" CACHE STRING
  "Optimisation and debug-information flags of the test programs in optimised builds")
# The benchmarks, and the loopback servers they measure against (the tests' common library), are
# generated as the application is: a figure taken from an unoptimised server or bench loop would
# measure our test code instead of the code under test. Line tables only, as for the tests.
set(VK_BENCH_CODEGEN "-O2;-g1" CACHE STRING
  "Optimisation and debug-information flags of the benchmarks and the loopback servers")

# Sources that can't share a batch with their neighbours (file-local helpers of the same name):
# each is compiled on its own. The test programs' files all batch.
set(vk_unity_alone
  src/platform/SecretServiceKeychain.cpp
  src/platform/StartupApplicationsLauncher.cpp
  src/revenuecat/RevenueCatChartMetricDecoder.cpp
  src/revenuecat/RevenueCatCustomerEventFetch.cpp
  src/revenuecat/RevenueCatOAuthFlow.cpp
  src/revenuecat/RevenueCatOAuthService.cpp
  src/revenuecat/RevenueCatReportingClient.cpp
  src/storage/CachedStripeReport.cpp)

# ccache as the compiler launcher when it is installed. A precompiled header is only cached when
# ccache ignores what a header can't vary by (the __TIME__ family, the header's fresh timestamps);
# GCC then needs -fpch-preprocess so that ccache sees which header was used. Clones share the
# cache when CCACHE_BASEDIR names their root and CCACHE_NOHASHDIR is set (scripts/test does both).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  if(VK_PCH)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  else()
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
endif()

# Headers by what a target reaches. The lists hold what most sources include: a header in the
# precompiled set is read once per target instead of once per source.
set(vk_pch_std
  <algorithm> <array> <chrono> <cmath> <cstdint> <functional> <limits> <map> <memory>
  <optional> <set> <string> <string_view> <utility> <variant> <vector> <expected>)
set(vk_pch_qt_core
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QHash> <QList> <QObject> <QPointer>
  <QSet> <QString> <QStringList> <QTimeZone> <QTimer> <QUrl> <QUuid>)
set(vk_pch_qt_concurrent <QFuture>)
set(vk_pch_qt_network <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>)
set(vk_pch_qcoro <QCoroTask> <QCoroTimer> <QCoroFuture>)
set(vk_pch_qt_widgets
  <QApplication> <QComboBox> <QFrame> <QHBoxLayout> <QLabel> <QPainter> <QPushButton>
  <QVBoxLayout> <QWidget>)
set(vk_pch_json <nlohmann/json.hpp>)
set(vk_pch_gtest <gtest/gtest.h>)
set(vk_pch_gmock <gmock/gmock.h>)
set(vk_pch_qt_test <QSignalSpy> <QTest>)

# Every target defined in <dir> and below.
function(vk_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vk_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The libraries <target> links, directly or through the interfaces of what it links (imported Qt
# targets included); generator expressions are skipped, they name nothing a header set needs.
function(vk_linked_closure target out)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    # A package found in a subdirectory (nlohmann_json, Qt's Test) is no target here: its name
    # still counts, only its own links can't be followed.
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      if(NOT link MATCHES "^\\$<")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(vk_reaches closure library out)
  set(found OFF)
  foreach(name IN LISTS library)
    if(name IN_LIST closure)
      set(found ON)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vk_speed_up_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(sources ${target} SOURCES)
  if(imported OR NOT sources)
    return()
  endif()
  # Only our own C++ targets: Qt's helper targets (resources, translations) are left alone.
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources source_count)
  if(source_count EQUAL 0)
    return()
  endif()

  vk_linked_closure(${target} closure)
  vk_reaches("${closure}" "GTest::gtest;GTest::GTest;GTest::gtest_main;GTest::Main" has_gtest)
  vk_reaches("${closure}" "benchmark::benchmark;benchmark::benchmark_main" has_benchmark)
  set(optimised $<CONFIG:RelWithDebInfo,Release,MinSizeRel>)

  # The benchmarks (every program under bench/) and the tests' common library, which holds the
  # loopback servers, generate optimised code; they precompile no shared header, since the tests'
  # one is made with the tests' flags and serves only compiles with the same.
  get_target_property(target_dir ${target} SOURCE_DIR)
  string(FIND "${target_dir}/" "${PROJECT_SOURCE_DIR}/bench/" bench_at)
  set(is_bench OFF)
  if(bench_at EQUAL 0 OR target STREQUAL "vk_test_common")
    set(is_bench ON)
  endif()

  if(has_gtest OR has_benchmark)
    if(is_bench)
      target_compile_options(${target} PRIVATE "$<${optimised}:${VK_BENCH_CODEGEN}>")
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<${optimised}:-fno-var-tracking-assignments>)
      endif()
      if(VK_PCH AND source_count GREATER 2)
        vk_precompile_common_headers(${target} "${closure}")
      endif()
    else()
      target_compile_options(${target} PRIVATE "$<${optimised}:${VK_TEST_CODEGEN}>")
      if(VK_PCH)
        vk_share_common_headers(${target} "${closure}" ${source_count})
      endif()
    endif()
    # The programs only: the tests' common library keeps its test main an object of its own, which
    # the linker takes only when a program has no main.
    if(VK_UNITY AND type STREQUAL "EXECUTABLE" AND source_count GREATER 1)
      vk_compile_in_batches(${target} ${VK_TEST_UNITY_BATCH_SIZE})
    endif()
    if(VK_TEST_LINKER AND vk_test_linker_${VK_TEST_LINKER}_works AND type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE "-fuse-ld=${VK_TEST_LINKER}")
    endif()
  elseif(type STREQUAL "STATIC_LIBRARY")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<${optimised}:-fno-var-tracking-assignments>)
    endif()
    if(VK_UNITY)
      vk_compile_in_batches(${target} ${VK_UNITY_BATCH_SIZE})
    endif()
    vk_reaches("${closure}" "Qt6::Core;Qt::Core" has_qt)
    vk_takes_outside_definitions(${target} outside_definitions)
    if(VK_PCH AND has_qt AND NOT outside_definitions)
      vk_reuse_common_headers(${target} vk_library_headers)
    endif()
  endif()
endfunction()

# Whether <target> links a pkg-config module that puts a definition on its compile line (libpulse's
# -D_REENTRANT, which the C library's headers look at): the shared library header was made
# without it, so GCC would refuse the header for that library (-Winvalid-pch). Such a module is
# found GLOBAL, so that its target can be read here, at the top of the tree.
function(vk_takes_outside_definitions target out)
  set(found OFF)
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(name IN LISTS links)
    if(name MATCHES "^PkgConfig::")
      if(NOT TARGET ${name})
        message(FATAL_ERROR "${target} links ${name}, which is not seen from the top of the tree: "
          "find it with pkg_check_modules(... IMPORTED_TARGET GLOBAL ...)")
      endif()
      get_target_property(options ${name} INTERFACE_COMPILE_OPTIONS)
      get_target_property(definitions ${name} INTERFACE_COMPILE_DEFINITIONS)
      if(options MATCHES "(^|;)-D" OR definitions)
        set(found ON)
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A unity build of <target> in batches of <size> sources, save those of vk_unity_alone.
function(vk_compile_in_batches target size)
  foreach(source IN LISTS vk_unity_alone)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  # GCC warns about a coroutine frame that holds a file-local type unless the coroutine is in the
  # main file; in a batch every source is an included one, and each is still compiled once, so
  # the warning's concern (one type defined in several objects) does not arise.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${size})
endfunction()

# ccache caches the compiles of a target that uses a precompiled header only when GCC names the
# header it used (see the launcher's sloppiness above).
function(vk_let_ccache_keep_headers target)
  if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

function(vk_precompile_common_headers target closure)
  vk_reaches("${closure}" "Qt6::Core;Qt::Core" has_qt)
  vk_reaches("${closure}" "Qt6::Concurrent;Qt::Concurrent" has_concurrent)
  vk_reaches("${closure}" "Qt6::Network;Qt::Network" has_network)
  vk_reaches("${closure}" "QCoro6::Core;QCoro::Core" has_qcoro)
  vk_reaches("${closure}" "Qt6::Widgets;Qt::Widgets" has_widgets)
  vk_reaches("${closure}" "Qt6::Test;Qt::Test" has_qt_test)
  vk_reaches("${closure}" "nlohmann_json::nlohmann_json" has_json)
  vk_reaches("${closure}" "GTest::gtest;GTest::GTest;GTest::gtest_main;GTest::Main" has_gtest)
  vk_reaches("${closure}" "GTest::gmock;GTest::gmock_main" has_gmock)
  set(headers ${vk_pch_std})
  foreach(part qt:qt_core concurrent:qt_concurrent network:qt_network qcoro:qcoro
      widgets:qt_widgets json:json gtest:gtest gmock:gmock qt_test:qt_test)
    string(REPLACE ":" ";" part "${part}")
    list(GET part 0 flag)
    list(GET part 1 list_name)
    if(has_${flag})
      list(APPEND headers ${vk_pch_${list_name}})
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  vk_let_ccache_keep_headers(${target})
endfunction()

# The test and benchmark programs share one precompiled header instead of making one each. A
# precompiled header serves only compiles with the same flags, every macro defined on its command
# line defined the same way, and the same definitions of each macro its headers look at; GCC
# checks that (-Winvalid-pch, an error under -Werror) and otherwise parses the header text
# instead. So:
# - every program that reaches Qt Core, Concurrent and Network and GoogleTest, and not Qt Test,
#   uses the one of vk_test_headers: a target of its own (an object library of one empty source,
#   never linked) with the programs' compile flags, the include paths of every header in it and
#   only the definitions all those programs share;
# - a program that reaches Qt Test precompiles its own: Qt Test's headers look at the program's
#   directory (QT_TESTCASE_BUILDDIR and _SOURCEDIR) and at which Qt modules it links;
# - any other program precompiles its own when it has more than two sources.
function(vk_share_common_headers target closure source_count)
  vk_reaches("${closure}" "Qt6::Core;Qt::Core" has_qt)
  vk_reaches("${closure}" "Qt6::Concurrent;Qt::Concurrent" has_concurrent)
  vk_reaches("${closure}" "Qt6::Network;Qt::Network" has_network)
  vk_reaches("${closure}" "Qt6::Test;Qt::Test" has_qt_test)
  vk_reaches("${closure}" "GTest::gtest;GTest::GTest;GTest::gtest_main;GTest::Main" has_gtest)
  if(NOT (has_qt AND has_concurrent AND has_network AND has_gtest) OR has_qt_test)
    # A program of one or two sources gains nothing from a header it would precompile for itself.
    if(source_count GREATER 2 OR has_qt_test)
      vk_precompile_common_headers(${target} "${closure}")
    endif()
    return()
  endif()
  vk_reuse_common_headers(${target} vk_test_headers)
endfunction()

# <target> compiles with the precompiled header of <holder> (vk_test_headers or
# vk_library_headers), which is made on first use.
function(vk_reuse_common_headers target holder)
  if(NOT TARGET ${holder})
    vk_add_common_headers(${holder})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
  vk_let_ccache_keep_headers(${target})
endfunction()

# The target <name> that precompiles the headers its programs or libraries share: an object
# library of one empty source, never linked, compiled with their flags. vk_test_headers serves
# the test programs (see above); vk_library_headers serves every library that reaches Qt Core:
# the standard library, Qt Core, QCoro and nlohmann/json, with only the definitions of Qt Core
# (which every such library has), so that the libraries' compiles stay as they were.
function(vk_add_common_headers name)
  # Found here too: src/ finds it for itself.
  find_package(nlohmann_json REQUIRED)
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Only compiled for its precompiled header.\n")
  endif()
  add_library(${name} OBJECT ${source})
  set(optimised $<CONFIG:RelWithDebInfo,Release,MinSizeRel>)
  if(name STREQUAL "vk_test_headers")
    target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Concurrent Qt6::Network QCoro6::Core
      nlohmann_json::nlohmann_json GTest::gtest GTest::gmock vk_build_flags)
    target_compile_options(${name} PRIVATE "$<${optimised}:${VK_TEST_CODEGEN}>")
  else()
    target_link_libraries(${name} PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json
      vk_build_flags)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE $<${optimised}:-fno-var-tracking-assignments>)
    endif()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  vk_linked_closure(${name} closure)
  vk_precompile_common_headers(${name} "${closure}")
endfunction()

function(vk_speed_up_build)
  vk_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    vk_speed_up_target(${target})
  endforeach()
endfunction()
