# Debian packages from the install components: cpack -G DEB in the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kt4x0-evaluation-suite)
set(CPACK_PACKAGE_VENDOR "KT4x0 evaluation suite maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
  "KT4x0 evaluation suite maintainers <maintainers@users.noreply.c-seed-723ac751.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${suiteComponents})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://users.noreply.c-seed-723ac751.example/kt4x0")
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(exact "(= ${PROJECT_VERSION})")
set(libraryPackage ${CPACK_DEBIAN_PACKAGE_NAME_libbridgelink})

foreach(component IN LISTS suiteComponents)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${CPACK_DEBIAN_PACKAGE_NAME_${component}})
endforeach()

set(CPACK_DEBIAN_LIBBRIDGELINK_PACKAGE_SECTION libs)
# Packages with a public shared library have ldconfig run by a trigger.
set(CPACK_DEBIAN_LIBBRIDGELINK_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_HOSTSCOPE_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_COMPONENT_LIBBRIDGELINK_DESCRIPTION
  "USB bridge library for the KT4x0 sensor evaluation boards
Bridgelink finds the EZ-USB FX2 evaluation boards present and performs vendor
requests, Intel HEX firmware downloads, bulk transfers, FPGA configuration and
pipe listings for them through libusb. The package also holds the list of
supported USB IDs and the udev rule that gives the user at the seat access to
the boards.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${libraryPackage} ${exact}")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "USB bridge library for the KT4x0 sensor evaluation boards (development files)
The C header of the Bridgelink library, its pkg-config file and its CMake
package (find_package(Bridgelink), target Bridgelink::bridgelink).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${libraryPackage} ${exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "bridgelink-sim")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "command-line tools for the KT4x0 sensor evaluation boards
bridgelink lists the boards and performs vendor requests, firmware downloads,
bulk transfers, FPGA configuration and HEX file checks from the command line.
thermctl reads and writes the registers of the KT410, KT420 and KT430
temperature sensors on the board and watches their readings; thermctl serve
exports the readings of every board to Prometheus, with a systemd unit.")

set(CPACK_DEBIAN_THERMBENCH_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_THERMBENCH_PACKAGE_DEPENDS "${libraryPackage} ${exact}")
set(CPACK_DEBIAN_THERMBENCH_PACKAGE_SUGGESTS "bridgelink-sim")
set(CPACK_COMPONENT_THERMBENCH_DESCRIPTION
  "evaluation program for the KT410, KT420 and KT430 temperature sensors
Thermbench reads and writes every register of the sensors on their USB
evaluation board bit by bit or as numbers, switches their conversion mode,
takes single readings, shows live strip charts, a limits gauge and an
over-temperature indicator, logs readings to a file and sets the board's
analog-input and reference control byte.")

set(CPACK_DEBIAN_HOSTSCOPE_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_HOSTSCOPE_DESCRIPTION
  "system-information automation component
Hostscope is an in-process automation component with two classes: OS, which
describes the operating system's version as texts, and CPU, which samples the
processor load and keeps a four-sample average. hostscope-register registers
its classes and hostscope-call calls their methods by name.")

set(CPACK_DEBIAN_SIM_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "${libraryPackage} ${exact}")
set(CPACK_COMPONENT_SIM_DESCRIPTION
  "simulated KT4x0 sensor evaluation boards
A model of the evaluation board (FX2 controller, board firmware, I2C bus and
the three sensors with their surroundings) that the Bridgelink library loads
when BRIDGELINK_SIM is set or a program is started with --simulate, for work
without hardware.")

include(CPack)
