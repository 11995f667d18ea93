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
set(BRV_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key (base64 of its 32 bytes) that update lists must be signed with; empty: the update check is off")
# The key of tools/platform-sim, whose private half is in this repository: anyone can sign
# an update list for it. Tests and scripts/run trust it explicitly.
set(BRV_DEVELOPMENT_UPDATE_KEY "rJd4PbFMLRPd7UZWdgh9LF1fnA2CNS9getxKILJmV0M=")
if(NOT BRV_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT BRV_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "BRV_UPDATE_PUBLIC_KEY must be the base64 text of a 32-byte Ed25519 key")
endif()
if(BRV_UPDATE_PUBLIC_KEY STREQUAL BRV_DEVELOPMENT_UPDATE_KEY)
  message(WARNING "BRV_UPDATE_PUBLIC_KEY is the development key: this build installs any update "
                  "list signed with the key in tools/platform-sim. Never ship it.")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
