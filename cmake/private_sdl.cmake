# zz_sdl2: the SDL the player links, built here as a static library from Debian's source of the
# installed libsdl2-dev (same version, Debian's patches), with other options than Debian's.
#
# Debian's libSDL2 links PulseAudio, libsamplerate, the Wayland client libraries, libdecor, libgbm
# and libdrm outright, so every program that uses it needs them even when, like the player, it
# plays no sound and draws only through X11 (or XWayland). A bundle could not count on those
# being installed, and must not carry libgbm, libdrm or libwayland-client, which belong to the
# desktop's Mesa. This build loads the X11 libraries at run time as upstream SDL does by default
# and leaves out sound, game controllers, sensors, the 2D renderer, Wayland and KMS, so that the
# player needs nothing from SDL beyond glibc (docs/bundle.md).
include(ExternalProject)

execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source libsdl2-dev
  OUTPUT_VARIABLE ZZ_SDL_SOURCE
  ERROR_VARIABLE error
  RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The player's SDL is built from Debian's source of libsdl2-dev, which is "
                      "not available: ${error}Run scripts/bootstrap first.")
endif()

set(prefix ${CMAKE_BINARY_DIR}/private-sdl)
set(launcher "")
if(CMAKE_C_COMPILER_LAUNCHER)
  set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(
  private_sdl
  SOURCE_DIR ${ZZ_SDL_SOURCE}
  PREFIX ${prefix}
  INSTALL_DIR ${prefix}
  CMAKE_ARGS
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    ${launcher}
    -DSDL_SHARED=OFF
    -DSDL_STATIC=ON
    -DSDL_STATIC_PIC=ON
    -DSDL_TEST=OFF
    -DSDL2_DISABLE_SDL2MAIN=ON
    -DSDL_X11=ON
    -DSDL_X11_SHARED=ON
    -DSDL_OFFSCREEN=ON
    -DSDL_AUDIO=OFF
    -DSDL_JOYSTICK=OFF
    -DSDL_HAPTIC=OFF
    -DSDL_HIDAPI=OFF
    -DSDL_SENSOR=OFF
    -DSDL_POWER=OFF
    -DSDL_RENDER=OFF
    -DSDL_WAYLAND=OFF
    -DSDL_KMSDRM=OFF
    -DSDL_VULKAN=OFF
    -DSDL_RPI=OFF
    -DSDL_VIVANTE=OFF
    -DSDL_LIBUDEV=OFF
  BUILD_BYPRODUCTS ${prefix}/lib/libSDL2.a
  UPDATE_COMMAND ""
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)

# The headers are installed by the build; the folder has to exist when targets name it.
file(MAKE_DIRECTORY ${prefix}/include)
add_library(zz_sdl2 INTERFACE)
target_include_directories(zz_sdl2 SYSTEM INTERFACE ${prefix}/include)
target_compile_definitions(zz_sdl2 INTERFACE _REENTRANT)
target_link_libraries(zz_sdl2 INTERFACE ${prefix}/lib/libSDL2.a ${CMAKE_DL_LIBS} Threads::Threads m)
add_dependencies(zz_sdl2 private_sdl)

# Where its licence is, for the bundles (tools/pack).
set(ZZ_SDL_COPYRIGHT ${ZZ_SDL_SOURCE}/debian/copyright)
