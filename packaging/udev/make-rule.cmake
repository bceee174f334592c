# Writes the udev rule for every ID in the USB ID list, and the AppStream metadata that tells
# software centres which devices the rule (and so the package) serves.
#   cmake -DIDS=usb-ids -DOUTPUT=60-bridgelink.rules -DMETAINFO=x.metainfo.xml -P make-rule.cmake
file(STRINGS ${IDS} lines)
set(rules "")
set(modaliases "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]):([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])$")
    message(FATAL_ERROR "${IDS}: not a VID:PID line: '${line}'")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" vendor)
  string(TOLOWER "${CMAKE_MATCH_2}" product)
  string(TOUPPER "${CMAKE_MATCH_1}" upperVendor)
  string(TOUPPER "${CMAKE_MATCH_2}" upperProduct)
  string(APPEND modaliases "    <modalias>usb:v${upperVendor}p${upperProduct}d*</modalias>\n")
  string(APPEND rules "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"${vendor}\", ATTR{idProduct}==\"${product}\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n")
endforeach()
if(rules STREQUAL "")
  message(FATAL_ERROR "${IDS}: no IDs")
endif()
file(WRITE ${OUTPUT}.tmp
"# Bridgelink: access to the evaluation boards for the user logged in at the seat (uaccess), and
# for the members of the plugdev group: users who are not at the seat (SSH, a headless bench PC)
# and the thermctl-serve service. Made from Bridgelink's USB ID list at build time. Its name sorts
# before 73-seat-late.rules, which turns the uaccess tag into the seat user's access to the node;
# 'bridgelink udev-rule' prints the same rule for a machine's own list (/etc/bridgelink/usb-ids).
${rules}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

if(METAINFO)
  file(WRITE ${METAINFO}.tmp "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<component type=\"generic\">
  <id>example.kt4x0.bridgelink</id>
  <metadata_license>FSFAP</metadata_license>
  <project_license>GPL-3.0-or-later</project_license>
  <name>Bridgelink</name>
  <summary>Access to the KT4x0 sensor evaluation boards over USB</summary>
  <description>
    <p>The USB bridge library of the KT4x0 evaluation suite and the udev rule that gives the
    user at the seat and the plugdev group access to the boards.</p>
  </description>
  <provides>
${modaliases}  </provides>
</component>
")
  file(RENAME ${METAINFO}.tmp ${METAINFO})
endif()
