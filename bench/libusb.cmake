# VendorIORequest on the libusb backend against an emulated board; needs the umockdev testbed
# from tests/umockdev. Run it as: umockdev-wrapper build/bin/libusb_vendor_request_bench
if(TARGET usb_testbed)
  add_executable(libusb_vendor_request_bench
    ${CMAKE_CURRENT_LIST_DIR}/libusb_vendor_request_bench.cpp)
  target_link_libraries(libusb_vendor_request_bench
    PRIVATE bridgelink thermbench_sensor usb_testbed benchmark::benchmark)
endif()
