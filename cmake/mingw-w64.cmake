# Cross-builds veltrin-git.exe for Windows x86-64 with Debian's mingw-w64
# (the posix thread model: std::thread and std::mutex need winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTRIN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRIN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRIN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRIN_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELTRIN_MINGW} ${VELTRIN_EXTRA_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later; UTF-16 entry point (wmain).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# One self-contained executable: no libgcc, libstdc++ or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Asio, CLI11, nlohmann/json and tl::expected are header-only and installed
# for Linux under /usr/include. Only their folders are linked into one
# include folder of the build, so no other Linux header can slip into the
# Windows build.
set(VELTRIN_HEADER_ONLY_INCLUDE ${CMAKE_BINARY_DIR}/header-only-include)
file(MAKE_DIRECTORY ${VELTRIN_HEADER_ONLY_INCLUDE})
foreach(entry asio asio.hpp CLI nlohmann tl)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${VELTRIN_HEADER_ONLY_INCLUDE}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${VELTRIN_HEADER_ONLY_INCLUDE}/${entry} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VELTRIN_HEADER_ONLY_INCLUDE})

# Test executables (and GoogleTest's test discovery) run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
