# What both builds of the launcher share: the sources of its logic (plain C++ over the platform
# seam) and the warnings it is held to. The native build tests the logic against a fake platform;
# the Windows build links it with the Win32 side.
set(LAUNCHER_LOGIC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/launch.cpp ${CMAKE_CURRENT_LIST_DIR}/find_java.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp ${CMAKE_CURRENT_LIST_DIR}/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp)
# The Win32 side, for the Windows build alone: the platform, its process runner and its
# temporary folder.
set(LAUNCHER_WINDOWS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/platform_windows.cpp ${CMAKE_CURRENT_LIST_DIR}/process_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/temp_folder_windows.cpp)
set(LAUNCHER_WARNINGS -Wall -Wextra -Wpedantic -Werror)
