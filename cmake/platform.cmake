# Picks the sources of src/platform/ for the target system and detects the
# system's fast paths. The file names say where a source belongs:
#   *_posix.cpp  every system but Windows     *_linux.cpp  Linux fast paths
#   *_macos.cpp  macOS                         *_win32.cpp  Windows
#   *_x86.cpp    x86-64 SIMD (SSE2, AVX2)      anything else: every system
# VELTRIN_PORTABLE=ON keeps to the generic POSIX paths (no memfd, no
# closefrom, no O_TMPFILE, no SIMD, no mallopt), as on systems without them.
include(CheckCXXSourceCompiles)

option(VELTRIN_PORTABLE "Use only the generic POSIX code paths" OFF)

file(GLOB veltrin_platform_all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
set(VELTRIN_PLATFORM_SOURCES "")
set(VELTRIN_PLATFORM_DEFINITIONS "")

function(veltrin_check_feature name code)
  check_cxx_source_compiles("${code}" ${name})
  if(${name})
    set(VELTRIN_PLATFORM_DEFINITIONS ${VELTRIN_PLATFORM_DEFINITIONS} ${name} PARENT_SCOPE)
  endif()
endfunction()

set(veltrin_simd OFF)
if(NOT VELTRIN_PORTABLE)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    veltrin_check_feature(VELTRIN_HAVE_MEMFD
      "#include <sys/mman.h>\nint main() { return memfd_create(\"x\", MFD_CLOEXEC); }")
    veltrin_check_feature(VELTRIN_HAVE_CLOSEFROM
      "#include <spawn.h>\nint main() { posix_spawn_file_actions_t a; return posix_spawn_file_actions_addclosefrom_np(&a, 3); }")
    veltrin_check_feature(VELTRIN_HAVE_O_TMPFILE
      "#include <fcntl.h>\nint main() { return O_TMPFILE; }")
    veltrin_check_feature(VELTRIN_HAVE_MALLOPT
      "#include <malloc.h>\nint main() { return mallopt(M_TRIM_THRESHOLD, 1 << 20); }")
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    check_cxx_source_compiles("
      #include <immintrin.h>
      __attribute__((target(\"avx2\"))) int f(const char* p) {
        return _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
      int main() { char b[32] = {}; return __builtin_cpu_supports(\"avx2\") ? f(b) : 0; }" VELTRIN_HAVE_AVX2_COMPILER)
    if(VELTRIN_HAVE_AVX2_COMPILER)
      set(veltrin_simd ON)
      list(APPEND VELTRIN_PLATFORM_DEFINITIONS VELTRIN_HAVE_SIMD)
    endif()
  endif()
else()
  list(APPEND VELTRIN_PLATFORM_DEFINITIONS VELTRIN_PORTABLE)
endif()

foreach(src ${veltrin_platform_all})
  get_filename_component(name ${src} NAME_WE)
  if(name MATCHES "_posix$")
    if(WIN32)
      continue()
    endif()
  elseif(name MATCHES "_linux$")
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR VELTRIN_PORTABLE)
      continue()
    endif()
  elseif(name MATCHES "_macos$")
    if(NOT APPLE)
      continue()
    endif()
  elseif(name MATCHES "_win32$")
    if(NOT WIN32)
      continue()
    endif()
  elseif(name MATCHES "_x86$")
    if(NOT veltrin_simd)
      continue()
    endif()
  endif()
  list(APPEND VELTRIN_PLATFORM_SOURCES ${src})
endforeach()

string(REPLACE ";" " " veltrin_shown "${VELTRIN_PLATFORM_DEFINITIONS}")
message(STATUS "Platform features: ${veltrin_shown}")
