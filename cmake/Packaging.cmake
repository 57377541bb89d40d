# Installation extras and the Debian package.
#
# The install rules above lay out <prefix>/lib/murkwall (the executable with the engine assets:
# hooks, skills, rules, fixtures, bin/seeptrap) and the <prefix>/bin/murkwall link. This file makes
# every install strip the two executables, and describes the Debian package that CPack builds from
# the same rules (`cpack -G DEB` in the build directory, or scripts/package.sh).

option(MURKWALL_INSTALL_STRIP "Strip the installed executables even without `cmake --install --strip`" ON)

# A RelWithDebInfo build carries tens of megabytes of debug information that an installed tool has
# no use for. `cmake --install --strip` strips through the install(TARGETS) rules; this makes a plain
# install (and the package, which runs the same rules) strip too. Runs after the rules above.
if(MURKWALL_INSTALL_STRIP AND CMAKE_STRIP)
  install(CODE "
    if(NOT CMAKE_INSTALL_DO_STRIP)
      foreach(exe murkwall bin/seeptrap)
        set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MURKWALL_INSTALL_ROOT}/\${exe}\")
        if(EXISTS \"\${installed}\" AND NOT IS_SYMLINK \"\${installed}\")
          message(STATUS \"Stripping: \${installed}\")
          execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${installed}\" RESULT_VARIABLE strip_status)
          if(NOT strip_status EQUAL 0)
            message(FATAL_ERROR \"strip failed on \${installed}\")
          endif()
        endif()
      endforeach()
    endif()")
endif()

set(CPACK_PACKAGE_NAME murkwall)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "murkwall")
set(CPACK_PACKAGE_CONTACT "murkwall maintainers <maintainers@murkwall.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "anti-murk commit gate")
# CPack puts the summary above this as the first line of the Description field.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "murkwall decides whether a change may be committed: regex and AST rules, external checkers
(tsc, knip, jscpd, dependency-cruiser, type-coverage) and a ratchet baseline, run from the git
pre-commit hook, from AI coding agents' hooks, or in CI over a range of commits.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME murkwall)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # murkwall_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# git is run for every repository fact; the checkers and ast-grep are the project's own npm tools
# and optional, so they are only suggested.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nodejs, npm")
# The shared libraries the executables link are found by dpkg-shlibdeps (dpkg-dev), so the list
# follows the link as it is, static or not. Without it the libraries are named by hand.
find_program(MURKWALL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MURKWALL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the Debian package names its libraries by hand")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", libc6, libstdc++6, libgcc-s1, libpcre2-8-0, libfmt9, libtomlplusplus3, libssl3")
endif()

include(CPack)
