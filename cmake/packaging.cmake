# The Debian package: `cpack -G DEB` in the build folder makes
# mirvo_<version>_<arch>.deb from what `cmake --install` installs, its
# dependencies computed from the program by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME mirvo)
set(CPACK_PACKAGE_VENDOR "MIRVO")
set(CPACK_PACKAGE_CONTACT "MIRVO developers <mirvo@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "listen to the bytes of any file as sound")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION "MIRVO plays a range of bytes of any file, unchanged, as PCM sound, \
or writes the same bytes behind a WAV header. It has a small dialog and a command line \
(mirvo play, mirvo dump).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL2 and libpulse are loaded at run time, when their output is asked for,
# so dpkg-shlibdeps does not see them; SDL 2.24 is the first with
# SDL_ResetHint.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0 (>= 2.24), libpulse0")
# The sound server is reached through SDL's own plug-ins, which the program
# does not link; recommend what a desktop plays through.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")

include(CPack)
