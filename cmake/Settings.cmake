# Build settings of the program: version, RTC application identifiers, server hosts.
set(BRV_VERSION "1.08.0106" CACHE STRING "Program version text")
set(BRV_RTC_APPID_PRODUCTION "a1b2c3d4e5f60718293a4b5c6d7e8f90" CACHE STRING
    "RTC application identifier used with the production server host")
set(BRV_RTC_APPID_OTHER "f0e1d2c3b4a5968778695a4b3c2d1e0f" CACHE STRING
    "RTC application identifier used with every other server host")
set(BRV_HOST_PRODUCTION "live.quorvel.example" CACHE STRING "Production server host")
set(BRV_HOST_PRERELEASE "pre.quorvel.example" CACHE STRING "Pre-release server host")
set(BRV_HOST_TEST "test.quorvel.example" CACHE STRING "Test server host")
set(BRV_HOST_DEVELOPMENT "192.168.10.20" CACHE STRING "Development server host (private network)")
set(BRV_UPDATE_PUBLIC_KEY "rJd4PbFMLRPd7UZWdgh9LF1fnA2CNS9getxKILJmV0M=" CACHE STRING
    "Ed25519 public key (base64 of its 32 bytes) that update lists must be signed with; the default is the development key of tools/platform-sim")
set(BRV_DEVELOPMENT_UPDATE_KEY "rJd4PbFMLRPd7UZWdgh9LF1fnA2CNS9getxKILJmV0M=")
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND BRV_UPDATE_PUBLIC_KEY STREQUAL BRV_DEVELOPMENT_UPDATE_KEY)
  # Its private half is in this repository: anyone could sign an update list for it.
  message(WARNING "BRV_UPDATE_PUBLIC_KEY is the development key; set the release key for a release build")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
