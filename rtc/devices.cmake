# Device lists and the microphone switch (included by rtc/CMakeLists.txt).
target_sources(brivane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/agora_controler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_lists.cpp)
if(TARGET brv_rtc_devices)
  target_link_libraries(brivane_core PUBLIC brv_rtc_devices)
endif()
