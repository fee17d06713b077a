#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>

namespace zorva::local {

// Whether a download worker may hand whole files to a transport that lands them by itself.
enum class DownloadTransferMode {
    automatic,      // the file-download path when the transport offers one
    foregroundOnly, // always streamed through the transport's open()
};

// The download coordinator's fixed settings, passed on to every worker. Every hook may be called
// from any thread.
struct DownloadConfiguration {
    // Transfer attempts at one source before the next source is tried.
    int maxAttemptsPerSource = 4;
    // Least free space that must remain after the download; the margin is the larger of this
    // and `safetyMarginFraction` of the plan's whole size.
    std::int64_t safetyMarginBytes = 524'288'000;
    double safetyMarginFraction = 0.05;
    // Seconds to wait before retry number n (from 1).
    std::function<double(int)> retryDelay = defaultRetryDelay;
    // Waits that many seconds; throws core::CancellationError once `stop` is requested.
    std::function<void(double, const std::stop_token &)> sleep = defaultSleep;
    // When set, its answer for the staging folder replaces the store's free-space figure; an
    // absent answer skips the disk check.
    std::function<std::optional<std::int64_t>(const std::filesystem::path &)> freeSpace{};
    DownloadTransferMode transferMode = DownloadTransferMode::automatic;
    // When set, each received chunk is written through it (to the partial file's descriptor)
    // instead of being appended directly; it throws on failure.
    std::function<void(int, std::span<const std::uint8_t>)> write{};

    // 2^(n-1) seconds, at most 20: 1, 2, 4, 8, 16, then 20.
    [[nodiscard]] static double defaultRetryDelay(int attempt);
    static void defaultSleep(double seconds, const std::stop_token &stop);

    // The free space that must remain after a download of `totalBytes`.
    [[nodiscard]] std::int64_t safetyMargin(std::int64_t totalBytes) const;
};

} // namespace zorva::local
