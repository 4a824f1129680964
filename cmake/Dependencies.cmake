# Every outside library Duvo links, found once. Debian 12 packages: scripts/packages-build.txt.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
find_package(GTest REQUIRED)
include(GoogleTest)

if(NOT DUVO_KIT_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Core Network DBus Gui Widgets Qml Quick QuickWidgets ShaderTools Svg Test)
  set(CMAKE_AUTOMOC OFF)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xcomposite xdamage xext xtst xi xrandr xfixes xcb)
  # Installed applications, their launching and their icons: GIO, GdkPixbuf, libpng.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 gdk-pixbuf-2.0 libpng)
  # XInput 2: the input tests' fixture records what reaches its window.
  pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
  # Typing: which character each key symbol of the host's layout makes.
  pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
  # Other applications' menus.
  pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
  pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET
    gstreamer-1.0 gstreamer-app-1.0 gstreamer-sdp-1.0 gstreamer-webrtc-1.0 nice)
  pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
  pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
  pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()

# The host's conversion to 4:2:0, also under the video fuzz target's seed writer. Debian's
# libyuv-dev ships the static library and no pkg-config file.
if(NOT DUVO_KIT_ONLY OR DUVO_FUZZ)
  find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
  find_library(YUV_LIBRARY NAMES libyuv.a yuv REQUIRED)
  add_library(Yuv::Yuv UNKNOWN IMPORTED)
  set_target_properties(Yuv::Yuv PROPERTIES IMPORTED_LOCATION ${YUV_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})
endif()

if(DUVO_BENCHMARKS AND NOT DUVO_SANITIZE AND NOT DUVO_KIT_ONLY)
  find_package(benchmark REQUIRED)
endif()
