/*
 * Builds the inputs of download tests: repeatable file contents, their SHA-256 in hex, and a plan
 * that ties both together. planFor takes each file's size and hash from the contents it is given,
 * so a test has to serve those same bytes for a download to match its plan.
 */
#pragma once

#include "TempFolder.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::local {

// Failures print as their message.
inline void PrintTo(const DownloadError &error, std::ostream *out) {
    *out << error.message();
}

} // namespace zorva::local

namespace zorva::local::testing {

inline std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Only the first `length` bytes are filled, 32 for SHA-256; the buffer is sized for OpenSSL's
    // largest digest.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA3 gives index 10, then 3, so "a3".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Deterministic bytes that differ at every position of a file and between seeds.
inline std::string patternBytes(std::size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    std::uint32_t state = 2'166'136'261u ^ seed;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned overflow wraps modulo 2^32, so a seed gives the same bytes on each run.
        state = state * 16'777'619u + 0x9e37u;
        out[i] = static_cast<char>(state >> 24);
    }
    return out;
}

// A plan whose files carry the SHA-256 of the given contents, fetched from `source`.
inline DownloadPlan planFor(const std::string &id,
                            const std::vector<std::pair<std::string, std::string>> &files,
                            const std::string &source = "https://models.example/") {
    DownloadPlan plan;
    plan.id = id;
    for (const auto &[path, contents] : files) {
        plan.files.push_back(DownloadPlan::File{path, static_cast<std::int64_t>(contents.size()),
                                                sha256Hex(contents), std::nullopt});
    }
    // The parse result is dereferenced unchecked, so `source` has to be a valid URL.
    plan.sources.push_back(*core::URL::parse(source));
    return plan;
}

} // namespace zorva::local::testing
