# Warnings, hardening and the optional sanitizer build shared by every target.

# Warnings are errors in the "ci" preset and whenever the environment says CI=true (read at every
# configure, so a build tree made by hand turns strict under CI).
option(VK_WERROR "Treat compiler warnings as errors" OFF)

add_library(vk_build_flags INTERFACE)
target_compile_options(vk_build_flags INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(vk_build_flags INTERFACE QT_NO_KEYWORDS)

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
