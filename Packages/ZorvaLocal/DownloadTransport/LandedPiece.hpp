#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

namespace zorva::local {

// The record of one downloaded piece of a file that landed in a job's landed folder
// (staging/".zorva"/"landed"): "<key>.piece" holds the bytes, "<key>.json" this record and
// "<key>.resume" the resume data of an interrupted transfer from offset 0.
struct LandedPiece {
    // The file's relative path.
    std::string path;
    // Position in the file of the piece's first byte.
    std::int64_t offset = 0;
    // The HTTP status that produced the piece: 200 or 206.
    int status = 0;

    // The first 12 bytes of the SHA-256 of the path's UTF-8 bytes as 24 lowercase hexadecimal
    // digits: one piece and one resume file per path.
    [[nodiscard]] static std::string key(std::string_view path);
    // Makes the finished temporary file the piece: creates the landed folder, removes an
    // earlier piece of the path, moves the file in and writes the record atomically. Throws
    // std::filesystem::filesystem_error; a piece whose record failed stays on disk.
    static void land(const std::filesystem::path &temporary, const LandedPiece &piece,
                     const std::filesystem::path &landedDirectory);
    // Removes the path's record, then its piece, ignoring failures; the resume file stays.
    static void discard(const std::filesystem::path &landedDirectory, std::string_view path);

    [[nodiscard]] static std::filesystem::path
    recordFile(const std::filesystem::path &landedDirectory, std::string_view path);
    [[nodiscard]] static std::filesystem::path
    pieceFile(const std::filesystem::path &landedDirectory, std::string_view path);
    [[nodiscard]] static std::filesystem::path
    resumeFile(const std::filesystem::path &landedDirectory, std::string_view path);

    static constexpr auto fields() {
        return std::tuple{core::field("path", &LandedPiece::path),
                          core::field("offset", &LandedPiece::offset),
                          core::field("status", &LandedPiece::status)};
    }
    friend bool operator==(const LandedPiece &a, const LandedPiece &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::LandedPiece> : zorva::core::FieldHash<zorva::local::LandedPiece> {};
