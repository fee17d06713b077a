/*
 * Turns bytes into SHA-256 text and checks whether a text has that form, so whatever sha256
 * returns passes isSHA256.
 */
#include "ZorvaPersistence/Attachments/Hashing.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace zorva::persistence {

std::string Hashing::sha256(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    // The high four bits come first, so the byte 0xa3 becomes "a3" and the 32 digest bytes give 64
    // characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

std::string Hashing::sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
}

// Upper-case digits fail too, so a digest has just one accepted spelling.
bool Hashing::isSHA256(std::string_view text) noexcept {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace zorva::persistence
