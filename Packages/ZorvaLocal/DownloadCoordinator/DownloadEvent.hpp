#pragma once

#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zorva::local {

// A report a download worker sends its coordinator.
struct DownloadEvent {
    // The worker entered a phase, for a file or for none.
    struct Phase {
        DownloadStatus::Phase phase;
        std::optional<std::string> file;
        friend bool operator==(const Phase &, const Phase &) = default;
    };
    // The byte meter's current value.
    struct Bytes {
        std::int64_t value = 0;
        friend bool operator==(const Bytes &, const Bytes &) = default;
    };
    // A file is in place and verified; `files` counts the files in place so far in this run.
    struct FileDone {
        std::string path;
        std::string sha256;
        int files = 0;
        friend bool operator==(const FileDone &, const FileDone &) = default;
    };
    // Whether the worker uses the transport's file-download path.
    struct Background {
        bool value = false;
        friend bool operator==(const Background &, const Background &) = default;
    };
    // A file from a source after the plan's first one passed verification.
    struct Fallback {
        friend bool operator==(const Fallback &, const Fallback &) = default;
    };
    // A failed transfer attempt is being retried.
    struct Retry {
        friend bool operator==(const Retry &, const Retry &) = default;
    };

    std::variant<Phase, Bytes, FileDone, Background, Fallback, Retry> value;

    [[nodiscard]] static DownloadEvent phase(DownloadStatus::Phase phase,
                                             std::optional<std::string> file = std::nullopt) {
        return {Phase{std::move(phase), std::move(file)}};
    }
    [[nodiscard]] static DownloadEvent bytes(std::int64_t value) { return {Bytes{value}}; }
    [[nodiscard]] static DownloadEvent fileDone(std::string path, std::string sha256, int files) {
        return {FileDone{std::move(path), std::move(sha256), files}};
    }
    [[nodiscard]] static DownloadEvent background(bool value) { return {Background{value}}; }
    [[nodiscard]] static DownloadEvent fallback() { return {Fallback{}}; }
    [[nodiscard]] static DownloadEvent retry() { return {Retry{}}; }

    friend bool operator==(const DownloadEvent &, const DownloadEvent &) = default;
};

} // namespace zorva::local
