# Compiler and linker hardening for everything a build makes, programs and tests alike, so that
# the tests exercise the code as it ships. tests/hardening checks the programs' files for it.
#
# Sanitizer builds go without: AddressSanitizer does the checking there, and fortified calls
# would hide some of the accesses it instruments.
set(VELMORA_HARDENED OFF)
if(VELMORA_SANITIZE)
  return()
endif()
set(VELMORA_HARDENED ON)

# A canary in every function with a local array or an address taken. MinGW's runtime keeps
# the guard and the failure handler in libssp: naming the option at link time brings it in
# (statically, with -static).
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)
# Checked copies and formats where the compiler knows the size of the destination. That needs
# the optimiser: an unoptimised build would only warn (and fail under -Werror). Any level a
# toolchain sets on its own is replaced rather than redefined.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")

if(WIN32)
  # ASLR and DEP. binutils 2.40 sets these by default; they are named so that no older or
  # newer default can drop them. No link time stamp: two builds of one commit are then the
  # same file.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--no-insert-timestamp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # The full 64-bit range for ASLR. A 32-bit image has no such flag: its address space
    # allows far fewer places to load it.
    add_link_options(LINKER:--high-entropy-va)
  else()
    # A 32-bit program finds its exception handlers through records on the stack, which an
    # overflow can overwrite to point anywhere in the image. GNU ld writes no table of the
    # real handlers (SafeSEH); but nothing here registers one (C++ exceptions unwind through
    # DWARF tables), so the image says it has none and Windows then refuses every handler
    # inside it.
    add_link_options(LINKER:--no-seh)
  endif()
else()
  # Position-independent executables whatever the compiler's own default, and the whole
  # relocation table read-only once the loader has bound every symbol at start. The static
  # libraries are compiled for the executables they end in: -fPIE, not the -fPIC that
  # CMake's POSITION_INDEPENDENT_CODE would give them, which keeps the optimiser from
  # inlining across their own global functions.
  add_compile_options(-fPIE)
  add_link_options(-pie LINKER:-z,relro LINKER:-z,now)
endif()
