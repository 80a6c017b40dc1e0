# The compiler flags: C++20, warnings, no build paths in the objects,
# hardening, and the optimisations the per-line loops rely on.


set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release)
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
include(CheckCXXCompilerFlag)

# No build path in the objects: sources are named as from the source tree.
# The build tree's map comes last, so it wins where the build tree lies
# inside the source tree; last of all the folder a target is built in,
# which the debug information names as the compile's folder, so that it
# is "." as the sources' names expect. With link-time optimisation the
# code and its debug information are made at the link, in the build
# tree, which must be told too.
check_cxx_compiler_flag(-ffile-prefix-map=a=b cxx_has_file_prefix_map)
if(cxx_has_file_prefix_map)
  set(path_maps -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
    -ffile-prefix-map=$<TARGET_PROPERTY:BINARY_DIR>=.)
  add_compile_options(${path_maps})
  add_link_options(${path_maps})
endif()

# The flags a packager gives (CXXFLAGS and LDFLAGS, or the cache) win:
# each flag below is added only where these choose nothing of its kind.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(given_compile_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ")
set(given_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}} ")

# Hardening, as Debian's dpkg-buildflags gives it, plus stack clash and
# control-flow protection; each flag only where the toolchain takes it.
include(CheckLinkerFlag)
include(CheckPIESupported)
check_pie_supported()
if(NOT given_compile_flags MATCHES " -f(no-)?(pie|PIE|pic|PIC) " AND NOT given_link_flags MATCHES " -(no-|static-)?pie ")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
foreach(flag stack-protector-strong stack-clash-protection cf-protection)
  string(REGEX REPLACE "-strong$" "" kind ${flag})
  string(MAKE_C_IDENTIFIER "cxx_has_${flag}" result)
  if(NOT given_compile_flags MATCHES " -f(no-)?${kind}")
    check_cxx_compiler_flag(-f${flag} ${result})
    if(${result})
      add_compile_options(-f${flag})
    endif()
  endif()
endforeach()
set(link_choices_relro "relro|norelro")
set(link_choices_now "now|lazy")
foreach(flag relro now)
  if(NOT given_link_flags MATCHES "-z[ ,]?(${link_choices_${flag}})[ ,]")
    check_linker_flag(CXX "LINKER:-z,${flag}" linker_has_${flag})
    if(linker_has_${flag})
      add_link_options("LINKER:-z,${flag}")
    endif()
  endif()
endforeach()
# _FORTIFY_SOURCE needs optimisation, so Debug builds (the sanitize preset)
# go without; the fuzz preset turns it off, as the checked calls would hide
# from the sanitizers. Where the flags given name a level, or undefine it,
# or the compiler defines one of its own (as Ubuntu's does), that stays.
if(SEAL_FILTERS_FORTIFY AND NOT given_compile_flags MATCHES "_FORTIFY_SOURCE")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE
#error the compiler defines _FORTIFY_SOURCE
#endif
int main() { return 0; }" compiler_leaves_fortify_undefined)
  unset(CMAKE_REQUIRED_FLAGS)
  if(compiler_leaves_fortify_undefined)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  endif()
endif()

# Link-time optimisation lets the per-line steps inline across the library
# and the programs: about a sixth less time per line. In every
# configuration but Debug, unless the flags given choose for themselves.
if(SEAL_FILTERS_LTO AND NOT given_compile_flags MATCHES " -f(no-)?lto")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ipo_supported LANGUAGES CXX)
  if(ipo_supported)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_DEBUG OFF)
  endif()
endif()

# Every per-line loop runs a whole block or chunk, and unrolled whole
# (peeled) its vectorised form is straight code. -O3 peels them; at -O2,
# as distributions build, GCC keeps each loop's counter and branch, which
# took a third more instructions a line. With link-time optimisation the
# code is made at the link, which is told too.
if(NOT given_compile_flags MATCHES " -f(no-)?peel-loops")
  check_cxx_compiler_flag(-fpeel-loops have_peel_loops)
  if(have_peel_loops)
    add_compile_options(-fpeel-loops)
    add_link_options(-fpeel-loops)
  endif()
endif()

# GCC expands a fill of up to a block (padding a short line) as rep stos,
# which takes longer to start than the whole combine; the C library's
# memset and memcpy are quicker at these sizes. With link-time
# optimisation the code is made at the link, which must be told too; GCC
# keeps only this form of the option across it.
if(NOT given_compile_flags MATCHES " -mstringop-strategy=")
  check_cxx_compiler_flag(-mstringop-strategy=libcall have_stringop_strategy)
  if(have_stringop_strategy)
    add_compile_options(-mstringop-strategy=libcall)
    add_link_options(-mstringop-strategy=libcall)
  endif()
endif()


# GCC for ppc64le copies up to 64 bytes inline and calls the C library's
# memcpy beyond; a block of 128 bytes then took stepopen 76 instructions a
# line where 16 vector moves do. With link-time optimisation the code is
# made at the link, which is told too.
if(NOT given_compile_flags MATCHES " -mblock-move-inline-limit=")
  check_cxx_compiler_flag(-mblock-move-inline-limit=128 have_block_move_inline_limit)
  if(have_block_move_inline_limit)
    add_compile_options(-mblock-move-inline-limit=128)
    add_link_options(-mblock-move-inline-limit=128)
  endif()
endif()
