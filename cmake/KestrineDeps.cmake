# Every package here comes from scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(kestrine::sodium ALIAS PkgConfig::SODIUM)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json REQUIRED)

if(NOT TARGET kestrine::expected)
  add_library(kestrine_expected INTERFACE)
  add_library(kestrine::expected ALIAS kestrine_expected)
  find_path(TL_EXPECTED_INCLUDE tl/expected.hpp REQUIRED)
  target_include_directories(kestrine_expected INTERFACE ${TL_EXPECTED_INCLUDE})
endif()

if(KESTRINE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRINE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Network transport: Asio coroutines (header-only) and OpenSSL for both TLS stacks.
find_package(Boost 1.81 CONFIG REQUIRED)
# Code that writes Asio coroutines links this instead of Boost::headers. GCC 12, once it inlines,
# pairs the coroutine frame's class-specific operator delete in boost/asio/impl/awaitable.hpp
# with the aligned_alloc behind that class's own operator new and warns -Wmismatched-new-delete
# at the closing brace of every coroutine. The two belong together; the warning is a false
# positive inside that header, so only this flag is turned off, and only for GCC.
add_library(kestrine_asio INTERFACE)
add_library(kestrine::asio ALIAS kestrine_asio)
target_link_libraries(kestrine_asio INTERFACE Boost::headers)
target_compile_options(kestrine_asio INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-mismatched-new-delete>)
find_package(OpenSSL REQUIRED)

# WebRTC: GStreamer webrtcbin, with libnice for its ICE agent.
pkg_check_modules(GST_WEBRTC REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-sdp-1.0 gstreamer-webrtc-1.0 nice)

# HTTP client of the service (proxies, both TLS stacks, zstd-compressed answers through curl).
find_package(CURL REQUIRED)
if(KESTRINE_BUILD_TESTS)
  # Tests compress answers the client must decode.
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
endif()
