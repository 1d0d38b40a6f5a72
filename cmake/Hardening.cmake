# Warnings, hardening and the optional sanitizer build shared by every target.

# Warnings are errors in the "ci" preset and whenever the environment says CI=true (read at every
# configure, so a build tree made by hand turns strict under CI).
option(VK_WERROR "Treat compiler warnings as errors" OFF)

add_library(vk_build_flags INTERFACE)
target_compile_options(vk_build_flags INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(vk_build_flags INTERFACE QT_NO_KEYWORDS)

# Clang 16 to 18 have what libstdc++'s <expected> needs (conditionally trivial special members)
# but still announce the older concepts level, which hides std::expected from them; the fuzzing
# build uses such a clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()

if(VK_WERROR OR "$ENV{CI}" STREQUAL "true")
  target_compile_options(vk_build_flags INTERFACE -Werror)
endif()

# Library assertions and fortified libc calls in every optimised build.
target_compile_definitions(vk_build_flags INTERFACE
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_GLIBCXX_ASSERTIONS>
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)

if(VK_SANITIZE)
  target_compile_options(vk_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vk_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# The fuzzing build (clang only): every library carries the fuzzer's coverage hooks and the two
# sanitizers, so that what a fuzz target reaches inside them is instrumented and checked.
if(VK_FUZZ)
  target_compile_options(vk_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(vk_build_flags INTERFACE -fsanitize=address,undefined)
endif()
