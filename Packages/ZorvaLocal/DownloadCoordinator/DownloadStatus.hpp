#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// The progress of one download job as the rest of the system sees it. Never written to disk.
struct DownloadStatus {
    // Where a job stands; `failed` carries the worker's error.
    class Phase {
    public:
        enum class Kind { preparing, downloading, verifying, paused, failed, completed, cancelled };

        Phase() = default;
        Phase(Kind kind) // NOLINT(google-explicit-constructor): a payload-free case reads as one
            : m_kind(kind) {}
        [[nodiscard]] static Phase preparing() { return Kind::preparing; }
        [[nodiscard]] static Phase downloading() { return Kind::downloading; }
        [[nodiscard]] static Phase verifying() { return Kind::verifying; }
        [[nodiscard]] static Phase paused() { return Kind::paused; }
        [[nodiscard]] static Phase failed(DownloadError error) {
            Phase out(Kind::failed);
            out.m_error = std::move(error);
            return out;
        }
        [[nodiscard]] static Phase completed() { return Kind::completed; }
        [[nodiscard]] static Phase cancelled() { return Kind::cancelled; }

        [[nodiscard]] Kind kind() const noexcept { return m_kind; }
        // The error of `failed`; absent for every other case.
        [[nodiscard]] const std::optional<DownloadError> &error() const noexcept { return m_error; }
        // A worker of the current generation is running: preparing, downloading or verifying.
        [[nodiscard]] bool isActive() const noexcept {
            return m_kind == Kind::preparing || m_kind == Kind::downloading ||
                   m_kind == Kind::verifying;
        }

        static constexpr auto fields() {
            return std::tuple{core::field("kind", &Phase::m_kind),
                              core::field("error", &Phase::m_error)};
        }
        friend bool operator==(const Phase &a, const Phase &b) { return core::equalFields(a, b); }

    private:
        Kind m_kind = Kind::preparing;
        std::optional<DownloadError> m_error{};
    };

    std::string id{};
    Phase phase{};
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    // Over the last 6 s; absent while unknown and once the worker has stopped.
    std::optional<double> bytesPerSecond{};
    std::optional<double> etaSeconds{};
    // The plan path being downloaded or verified.
    std::optional<std::string> currentFile{};
    int filesDone = 0;
    int filesTotal = 0;
    bool usedFallback = false;
    int retries = 0;
    // Relative path to the lowercase SHA-256 of each file verified since launch.
    std::map<std::string, std::string> sha256{};
    bool usesBackgroundSession = false;
    bool replacesInstalled = false;

    // bytesDone / bytesTotal capped at 1; without a total, 1 when completed and 0 otherwise.
    [[nodiscard]] double fraction() const;

    static constexpr auto fields() {
        return std::tuple{
            core::field("id", &DownloadStatus::id),
            core::field("phase", &DownloadStatus::phase),
            core::field("bytesDone", &DownloadStatus::bytesDone),
            core::field("bytesTotal", &DownloadStatus::bytesTotal),
            core::field("bytesPerSecond", &DownloadStatus::bytesPerSecond),
            core::field("etaSeconds", &DownloadStatus::etaSeconds),
            core::field("currentFile", &DownloadStatus::currentFile),
            core::field("filesDone", &DownloadStatus::filesDone),
            core::field("filesTotal", &DownloadStatus::filesTotal),
            core::field("usedFallback", &DownloadStatus::usedFallback),
            core::field("retries", &DownloadStatus::retries),
            core::field("sha256", &DownloadStatus::sha256),
            core::field("usesBackgroundSession", &DownloadStatus::usesBackgroundSession),
            core::field("replacesInstalled", &DownloadStatus::replacesInstalled)};
    }
    friend bool operator==(const DownloadStatus &a, const DownloadStatus &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::DownloadStatus::Phase>
    : zorva::core::FieldHash<zorva::local::DownloadStatus::Phase> {};
template <>
struct std::hash<zorva::local::DownloadStatus>
    : zorva::core::FieldHash<zorva::local::DownloadStatus> {};
