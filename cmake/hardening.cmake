# Hardening: the door reads bytes from strangers on a socket, so its executable gives an
# attacker as little to aim at as the toolchain allows.
#
#   - position independence, so the kernel places the program anywhere: the static door is
#     linked as a static PIE (it relocates itself at start-up) where the toolchain can link
#     one; where it cannot, the door is linked as a PIE against the shared C library;
#   - the stack protector (canaries in functions with arrays or addresses taken) and
#     stack-clash protection (large frames probed a page at a time, so no frame jumps the
#     guard page);
#   - _FORTIFY_SOURCE=2: the C library's checked variants of memcpy and friends where the
#     compiler knows the sizes (optimised builds only: it needs the optimiser's sizes; not
#     on 32-bit machines with glibc before 2.37, see below);
#   - control-flow protection where the architecture has it (x86: -fcf-protection, marks
#     for indirect branches and returns; arm64: -mbranch-protection=standard);
#   - full RELRO and immediate binding: every relocation done at start-up, and the tables
#     they wrote made read-only before main.
#
# Each flag is added only when the compiler takes it, so another toolchain still builds.
# Flags a distribution passes in CXXFLAGS or LDFLAGS (dpkg-buildflags) come on top; a
# _FORTIFY_SOURCE already given there is left as given.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

option(ZELVORIN_HARDEN "Build with the hardening flags (stack protector, PIE, RELRO, ...)" ON)
# OFF links the static door at a fixed address (-static), with every other flag as ever:
# valgrind 3.19 cannot follow a static PIE through a long visit (bench/run.sh counts a
# long visit's instructions on such a twin).
option(ZELVORIN_STATIC_PIE "Link the static door as a static PIE where the toolchain can" ON)

set(zelvorin_link_mode dynamic)  # what the door is linked as, for the summary and the packages
if(NOT ZELVORIN_HARDEN)
  if(ZELVORIN_STATIC)
    set(zelvorin_link_mode static)
  endif()
  return()
endif()

# -fPIE everywhere (not CMake's POSITION_INDEPENDENT_CODE, which compiles the door's library
# -fPIC, as for a shared library, and so keeps the compiler from inlining across its
# functions); every executable linked -pie, but the door when it is a static PIE.
check_cxx_compiler_flag(-fPIE ZELVORIN_HAS_fPIE)
if(ZELVORIN_HAS_fPIE)
  add_compile_options(-fPIE)
  add_link_options("$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<BOOL:$<TARGET_PROPERTY:ZELVORIN_STATIC_PIE>>>>:-pie>")
endif()

function(zelvorin_harden_compile flag)
  string(MAKE_C_IDENTIFIER "ZELVORIN_HAS${flag}" result)
  check_cxx_compiler_flag("${flag}" ${result})
  if(${result})
    add_compile_options("${flag}")
  endif()
endfunction()

zelvorin_harden_compile(-fstack-protector-strong)
zelvorin_harden_compile(-fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  zelvorin_harden_compile(-fcf-protection=full)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  zelvorin_harden_compile(-mbranch-protection=standard)
endif()
# The door runs with 64-bit times on 32-bit machines too (_TIME_BITS=64). There, up to
# glibc 2.36, the fortified ppoll calls the C library's ppoll of 32-bit times with the
# door's 64-bit timeout, so waits go wrong (and i386's filter refuses that call): a 32-bit
# build on such a C library goes without _FORTIFY_SOURCE, also when the builder's flags
# ask for it.
check_cxx_source_compiles("#include <features.h>
#if !defined(__GLIBC__) || __SIZEOF_POINTER__ != 4 || __GLIBC__ > 2 || __GLIBC_MINOR__ >= 37
#error the fortified ppoll knows 64-bit times here
#endif
int main() { return 0; }" ZELVORIN_FORTIFIED_PPOLL_IS_32_BIT)
if(ZELVORIN_FORTIFIED_PPOLL_IS_32_BIT)
  message(STATUS "32-bit build on glibc before 2.37: no _FORTIFY_SOURCE (its ppoll takes 32-bit times)")
  add_compile_options(-U_FORTIFY_SOURCE)
elseif(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  # Without optimisation the C library ignores it (and says so): Debug builds go without.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
# A static PIE relocates itself at every start: relative relocations packed as a bitmap
# (DT_RELR) take a third fewer instructions than one entry each. Only the static PIE gets
# them (see CMakeLists.txt): it carries the code that reads them, where a dynamically
# linked program would need a C library of 2.36 or later, which its package's
# dependencies, taken from the symbols it imports, would not say.
include(CheckLinkerFlag)
check_linker_flag(CXX LINKER:-z,pack-relative-relocs ZELVORIN_HAS_PACKED_RELOCS)

# A static PIE needs the C library's self-relocating start file (rcrt1.o); the test links a
# program that uses the C++ library, as the door does.
if(ZELVORIN_STATIC AND NOT ZELVORIN_STATIC_PIE)
  set(zelvorin_link_mode static)
elseif(ZELVORIN_STATIC)
  set(CMAKE_REQUIRED_FLAGS "-fPIE")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-static-pie")
  check_cxx_source_compiles("#include <string>\nint main(int c, char** v) { return std::string(v[0]).size() > static_cast<unsigned>(c); }"
                            ZELVORIN_HAS_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(ZELVORIN_HAS_STATIC_PIE)
    set(zelvorin_link_mode static-pie)
  else()
    message(STATUS "This toolchain links no static PIE: the door is a PIE on the shared C library")
    set(zelvorin_link_mode pie)
  endif()
endif()
