#pragma once

// What the on-device model targets share: a private scratch folder for the readers that take
// files, inputs cut into parts, and streamed text cut into chunks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::fuzz::local {

// The mark between the parts of an input made of several texts (a folder's files).
inline constexpr std::string_view partMark = "\n@@\n";

// The input cut at each mark into at most `count` parts (the last keeps any further marks);
// missing parts are empty.
inline std::vector<std::string_view> parts(std::string_view input, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto at = input.find(partMark);
        if (at == std::string_view::npos) {
            break;
        }
        out.push_back(input.substr(0, at));
        input.remove_prefix(at + partMark.size());
    }
    out.push_back(input);
    out.resize(count);
    return out;
}

// A 0700 folder of this process, made once under the user's runtime folder (or the shared
// memory one) and removed at exit.
inline const std::filesystem::path &scratchFolder() {
    static const std::filesystem::path folder = [] {
        // Memory-backed where there is one: the file readers write every input.
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::path base = runtime != nullptr && *runtime != '\0'
                                         ? std::filesystem::path(runtime)
                                     : std::filesystem::is_directory("/dev/shm", ignored)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / "zorva-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// An empty folder inside the scratch folder, the same one for every input of a run.
inline std::filesystem::path freshFolder(const std::string &name) {
    const auto folder = scratchFolder() / name;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directory(folder);
    return folder;
}

inline void writeFile(const std::filesystem::path &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::abort();
    }
}

// The input's first bytes choose the chunk sizes (1 to 16 bytes, in turn) of the text after
// them, so that one text is also streamed in many cuttings.
inline constexpr std::size_t chunkingBytes = 4;

struct Streamed {
    std::string_view text;
    std::vector<std::string_view> chunks;
};

inline Streamed streamed(std::string_view input) {
    const std::string_view sizes = input.substr(0, std::min(chunkingBytes, input.size()));
    Streamed out{input.substr(sizes.size()), {}};
    std::string_view rest = out.text;
    for (std::size_t turn = 0; !rest.empty(); ++turn) {
        const auto pick =
            sizes.empty() ? 0 : static_cast<unsigned char>(sizes[turn % sizes.size()]);
        const std::size_t size = std::min<std::size_t>(rest.size(), (pick % 16) + 1);
        out.chunks.push_back(rest.substr(0, size));
        rest.remove_prefix(size);
    }
    return out;
}

// The same for a reader that is given whole characters only (text the streaming detokenizer
// gave out): no chunk ends inside a UTF-8 sequence. `text` must be valid UTF-8.
inline std::vector<std::string_view> wholeCharacterChunks(const Streamed &cutting) {
    std::vector<std::string_view> out;
    std::string_view rest = cutting.text;
    for (const auto chunk : cutting.chunks) {
        if (rest.empty()) {
            break;
        }
        std::size_t size = std::min(chunk.size(), rest.size());
        while (size < rest.size() && (static_cast<unsigned char>(rest[size]) & 0xC0U) == 0x80U) {
            ++size;
        }
        out.push_back(rest.substr(0, size));
        rest.remove_prefix(size);
    }
    if (!rest.empty()) {
        out.push_back(rest); // repaired text can be longer than the cutting
    }
    return out;
}

inline std::string_view text(const std::uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

} // namespace zorva::fuzz::local
