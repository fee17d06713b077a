#pragma once

// Files of the checkout and of the build tree, as a test finds them when it runs. CTest passes
// both roots in the environment (ZORVA_TEST_SOURCE_DIR, ZORVA_TEST_BUILD_DIR), and the build
// compiles in only paths relative to them: an absolute path of the checkout on the compile line
// would make a clone in another folder miss the compiler cache.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zorva::testsupport {

// The root in `variable`; a test run without it (outside CTest) stops with the reason.
inline std::filesystem::path testRoot(const char *variable) {
    const char *root = std::getenv(variable);
    if (root == nullptr || *root == '\0') {
        std::fprintf(stderr, "%s is not set: run the tests through ctest, or set it\n", variable);
        std::abort();
    }
    return root;
}

inline std::filesystem::path sourceRoot() {
    return testRoot("ZORVA_TEST_SOURCE_DIR");
}

inline std::filesystem::path buildRoot() {
    return testRoot("ZORVA_TEST_BUILD_DIR");
}

// `relative`, a path from the checkout's root.
inline std::filesystem::path sourcePath(std::string_view relative) {
    return sourceRoot() / relative;
}

// `relative`, a path from the build tree's root (a program the build made).
inline std::filesystem::path buildPath(std::string_view relative) {
    return buildRoot() / relative;
}

} // namespace zorva::testsupport
