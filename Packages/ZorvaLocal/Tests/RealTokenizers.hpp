#pragma once

#ifdef ZORVA_LOCAL_FIXTURES
#include "TestPaths.hpp"
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zorva::local::testing {

// The folder of a real tokenizer cached by scripts/fetch-tokenizers, or absent.
inline std::optional<std::filesystem::path> realTokenizerFolder(const std::string &name) {
    std::filesystem::path cache;
    if (const char *explicitCache = std::getenv("ZORVA_TOKENIZER_CACHE")) {
        cache = explicitCache;
    } else if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
        cache = std::filesystem::path(xdg) / "zorva" / "tokenizers";
    } else if (const char *home = std::getenv("HOME")) {
        cache = std::filesystem::path(home) / ".cache" / "zorva" / "tokenizers";
    }
    const auto folder = cache / name;
    if (cache.empty() || !std::filesystem::exists(folder / "tokenizer.json")) {
        return std::nullopt;
    }
    return folder;
}

// `make test` sets this: there a missing cache is a failure, not a skip.
inline bool realTokenizersRequired() {
    return std::getenv("ZORVA_REQUIRE_TOKENIZERS") != nullptr;
}

#ifdef ZORVA_LOCAL_FIXTURES
// A file of the test fixtures folder.
inline std::filesystem::path fixture(const std::string &name) {
    return testsupport::sourcePath(ZORVA_LOCAL_FIXTURES) / name;
}
#endif

} // namespace zorva::local::testing

// Skips the test (or fails it under `make test`) when the tokenizer is not cached.
#define ZORVA_REQUIRE_REAL_TOKENIZER(folder, name)                                                 \
    const auto folder = ::zorva::local::testing::realTokenizerFolder(name);                        \
    if (!folder) {                                                                                 \
        if (::zorva::local::testing::realTokenizersRequired()) {                                   \
            FAIL() << "the tokenizer " << name << " is not cached; run scripts/fetch-tokenizers";  \
        }                                                                                          \
        GTEST_SKIP() << "the tokenizer " << name                                                   \
                     << " is not cached; run scripts/fetch-tokenizers to test against it";         \
    }
