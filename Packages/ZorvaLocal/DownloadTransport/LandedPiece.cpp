/*
 * Stores a downloaded piece and its record under names derived from the file's path. land clears
 * the old pair, moves the bytes in and writes the record last, so a record written here describes
 * bytes already in place. discard goes the other way round, record first, for the same reason.
 */
#include "ZorvaLocal/DownloadTransport/LandedPiece.hpp"

#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace zorva::local {

std::string LandedPiece::key(std::string_view path) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(path.data(), path.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("the digest could not be made");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(24);
    // Two digits per byte, high half first: 0xA7 becomes "a7", and 12 bytes fill the 24 characters
    // reserved.
    for (unsigned int i = 0; i < 12; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

std::filesystem::path LandedPiece::recordFile(const std::filesystem::path &landedDirectory,
                                              std::string_view path) {
    return landedDirectory / (key(path) + ".json");
}
std::filesystem::path LandedPiece::pieceFile(const std::filesystem::path &landedDirectory,
                                             std::string_view path) {
    return landedDirectory / (key(path) + ".piece");
}
std::filesystem::path LandedPiece::resumeFile(const std::filesystem::path &landedDirectory,
                                              std::string_view path) {
    return landedDirectory / (key(path) + ".resume");
}

void LandedPiece::land(const std::filesystem::path &temporary, const LandedPiece &piece,
                       const std::filesystem::path &landedDirectory) {
    // The landed folder sits two levels below the staging folder; no link on the way is used.
    const std::filesystem::path staging = landedDirectory.parent_path().parent_path();
    // createFolders makes folders below staging but not staging itself, so that has to exist
    // first. A trailing slash on landedDirectory would put staging one level too deep.
    std::filesystem::create_directories(staging);
    downloadfiles::createFolders(landedDirectory, staging);
    // Must come before the move: otherwise the old record, with its old offset and status, could
    // stand beside the new bytes.
    discard(landedDirectory, piece.path);
    // rename replaces whatever entry is at the destination, a link included, never its target.
    const std::filesystem::path data = pieceFile(landedDirectory, piece.path);
    // rename does not copy between file systems, so the temporary file has to be on the same one
    // as the landed folder.
    if (std::rename(temporary.c_str(), data.c_str()) != 0) {
        throw std::filesystem::filesystem_error("cannot move the piece", temporary, data,
                                                std::error_code(errno, std::generic_category()));
    }
    core::writeFileAtomically(recordFile(landedDirectory, piece.path),
                              core::encodeFields(piece, {}).serialized());
}

void LandedPiece::discard(const std::filesystem::path &landedDirectory, std::string_view path) {
    // If removal stops halfway, a piece without a record is left, not a record that promises
    // missing bytes.
    downloadfiles::remove(recordFile(landedDirectory, path));
    downloadfiles::remove(pieceFile(landedDirectory, path));
}

} // namespace zorva::local
