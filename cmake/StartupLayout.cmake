# What an ordinary launch keeps resident of the application's own code. The kernel maps a program's
# code in blocks of several pages around each page that runs, so a start that runs a few hundred
# kilobytes of functions scattered over the whole binary keeps nearly all of its code resident.
# The functions a launch runs are therefore laid out side by side at the front of the code:
#   - every source of the tree is compiled with each function in a section of its own
#     (-ffunction-sections): the application needs it of every library it links, and one flag for
#     all keeps the shared precompiled headers (cmake/BuildSpeed.cmake) valid for every target;
#   - the application is linked with lld, which places the sections of the functions named in
#     src/app/startup.order first, in that order (--symbol-ordering-file). The rest keep the
#     linker's usual order.
# The list only moves code: a function it names that no longer exists is skipped without a word,
# and one it misses still runs from where it lies, it only costs resident pages. After changes to
# what the start-up runs, bench/startup-order.sh writes the list afresh from a launch.
#
# Without lld (or with the option off) the application is linked as any other program.
option(VK_STARTUP_LAYOUT "Lay out the functions a launch runs side by side in the application"
  ON)
set(VK_STARTUP_ORDER_FILE ${PROJECT_SOURCE_DIR}/src/app/startup.order)

set(vk_startup_layout OFF)
if(VK_STARTUP_LAYOUT AND NOT VK_FUZZ AND NOT VK_SANITIZE
    AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckLinkerFlag)
  check_linker_flag(CXX
    "-fuse-ld=lld;LINKER:--symbol-ordering-file=${VK_STARTUP_ORDER_FILE};LINKER:--no-warn-symbol-ordering"
    vk_has_symbol_ordering)
  if(vk_has_symbol_ordering)
    set(vk_startup_layout ON)
    add_compile_options(-ffunction-sections)
  endif()
endif()

# Links <target> with the start-up functions first, when the toolchain allows it.
function(vk_lay_out_startup target)
  if(NOT vk_startup_layout)
    return()
  endif()
  target_link_options(${target} PRIVATE -fuse-ld=lld
    "LINKER:--symbol-ordering-file=${VK_STARTUP_ORDER_FILE}"
    LINKER:--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VK_STARTUP_ORDER_FILE})
endfunction()
