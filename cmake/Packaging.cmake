# Installing Bursary as a desktop program (cmake --install) and its Debian package
# (cpack -G DEB, see package.sh). Included at the end of the top CMakeLists.txt, after every
# target is defined. The one version number is project(bursary VERSION ...) up there.
include(GNUInstallDirs)

set(bursary_generated_dir "${PROJECT_BINARY_DIR}/generated")

# The version, for `bursary-cli --version`, the window's About box and the run record.
file(CONFIGURE OUTPUT "${bursary_generated_dir}/version.h" @ONLY CONTENT [[
#pragma once
// Made by CMake from project(bursary VERSION ...) in CMakeLists.txt.

namespace bursary {
/// The program's version, e.g. "1.0.0".
inline constexpr char version[] = "@PROJECT_VERSION@";
}  // namespace bursary
]])
foreach(program bursary bursary-cli bursary_app)
  if(TARGET ${program})
    target_include_directories(${program} PRIVATE "${bursary_generated_dir}")
  endif()
endforeach()

# The manual page carries the version and the installed examples' folder; compressed as Debian
# installs manual pages.
configure_file(packaging/bursary-cli.1 "${bursary_generated_dir}/bursary-cli.1" @ONLY)
add_custom_command(
  OUTPUT "${bursary_generated_dir}/bursary-cli.1.gz"
  COMMAND gzip -9 -n -k -f "${bursary_generated_dir}/bursary-cli.1"
  DEPENDS "${bursary_generated_dir}/bursary-cli.1"
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(bursary_manual_page ALL DEPENDS "${bursary_generated_dir}/bursary-cli.1.gz")

install(TARGETS bursary-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${bursary_generated_dir}/bursary-cli.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET bursary)
  install(TARGETS bursary RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/bursary.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/bursary.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES README.md LICENSE packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Every picture the README shows and the model it links to, so that the installed README's
# links all lead somewhere (scripts/check_package.sh checks each one).
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.png" PATTERN "model.md")
install(FILES examples/students.csv examples/awards.csv examples/basic.csv
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package: bursary_<version>_amd64.deb. Its Depends are what dpkg-shlibdeps finds the
# installed programs linked against (CBC, Qt, libxlsxwriter), not a list kept by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bursary)
set(CPACK_PACKAGE_VENDOR "the Bursary developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shares scholarship and bursary money among students")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop tool for financial-aid officers. From a student table, an award\n"
    "policy table and a basic amount policy table it shares the money of every\n"
    "award among the students, solving two mixed-integer programmes to proven\n"
    "optimality with COIN-OR CBC, and writes result.csv, remainder.csv and\n"
    "eligibilities.csv. It comes as a window program (bursary) and as a\n"
    "command-line program for scripted runs (bursary-cli).")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(BURSARY_PACKAGE_MAINTAINER "the Bursary developers <bursary@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BURSARY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
