# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# so std::thread and Qt's threads share one runtime).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_lv_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_lv_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_lv_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_lv_triple}-windres)
set(CMAKE_AR ${_lv_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_lv_triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_lv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Without these the programs want libgcc_s_seh-1.dll and libstdc++-6.dll beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run the programs under Wine.
find_program(_lv_wine NAMES wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(_lv_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_lv_wine})
endif()
