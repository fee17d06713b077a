# Every outside library, found once. Modules name the imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(simdjson REQUIRED)
find_package(nlohmann_json REQUIRED)
# SIMD kernels with run-time dispatch (on-device runtime).
find_package(hwy REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Markdown documents, with the table, strikethrough and task-list extensions.
pkg_check_modules(CMARKGFM REQUIRED IMPORTED_TARGET libcmark-gfm)
# Image input of on-device vision models: JPEG (libjpeg-turbo) and HEIF; stb is header-only.
find_package(JPEG REQUIRED)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
# The text layer of PDFs shared with agent runs.
pkg_check_modules(POPPLERCPP REQUIRED IMPORTED_TARGET poppler-cpp)
# OpenType math tables of the formula font.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
# The lock screen's login password check.
pkg_check_modules(PAM REQUIRED IMPORTED_TARGET pam)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Network)
# Charts for the Lab's figures (ZorvaUI/Shared/ZorvaChart).
find_package(Qt6 REQUIRED COMPONENTS Charts)
# The tests and the GUI benchmarks drive widgets with Qt's test library.
if(ZORVA_BUILD_TESTS OR ZORVA_BUILD_BENCH)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    # Qt's test module defines QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR, the absolute
    # folders of each target, for QFINDTESTDATA and QTEST_MAIN, which no test here uses (they
    # are GoogleTest programs). Left in, they put the checkout's path on the compile line of
    # every test file, so a clone in another folder missed the compiler cache.
    get_target_property(_zorva_qttest_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER _zorva_qttest_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
    set_target_properties(Qt6::Test PROPERTIES
        INTERFACE_COMPILE_DEFINITIONS "${_zorva_qttest_definitions}")
endif()

if(ZORVA_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(ZORVA_BUILD_TESTS OR ZORVA_BUILD_BENCH)
    # The HTTP server that network tests and loopback benchmarks start on 127.0.0.1.
    pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(ZORVA_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
