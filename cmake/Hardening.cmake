# Warnings, hardening and the optional sanitizer build shared by every target.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# Warnings are errors in the "ci" preset and whenever the environment says CI=true (read at every
# configure, so a build tree made by hand turns strict under CI).
option(VK_WERROR "Treat compiler warnings as errors" OFF)

add_library(vk_build_flags INTERFACE)
target_compile_options(vk_build_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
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

# What a current distribution compiles its packages with: a canary in every function with a local
# array or address-taken local, stack probes so a large frame cannot jump the guard page, the
# processor's control-flow checks where it has them, and relocations read-only after start-up.
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection=full)
  string(MAKE_C_IDENTIFIER "VK_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    target_compile_options(vk_build_flags INTERFACE ${flag})
  endif()
endforeach()
check_linker_flag(CXX "LINKER:-z,relro,-z,now" VK_HAS_FULL_RELRO)
if(VK_HAS_FULL_RELRO)
  target_link_options(vk_build_flags INTERFACE "LINKER:-z,relro,-z,now")
endif()

# Library assertions and fortified libc calls (with the object sizes known only at run time) in
# every optimised build; the fortified calls need the optimiser and would only warn without it.
target_compile_definitions(vk_build_flags INTERFACE
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_GLIBCXX_ASSERTIONS>)
target_compile_options(vk_build_flags INTERFACE
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=3>)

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
