#pragma once

#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaLocal/DownloadCoordinator/ByteMeter.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadConfiguration.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadEvent.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPersisted.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadTransport.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zorva::local {

class FileDownloadTransport;

// One run of one download job: built by the coordinator for every launch, it brings the plan's
// files into the staging folder and installs the model. The shared cells (meter, switch) and the
// transport are the only state it shares with the coordinator and its transfers.
struct Worker {
    ModelStore store;
    // May also be a FileDownloadTransport.
    std::shared_ptr<DownloadTransport> transport{};
    DownloadConfiguration configuration{};
    DownloadPlan plan{};
    std::shared_ptr<ByteMeter> meter = std::make_shared<ByteMeter>();
    // The event channel to the coordinator; callable from any thread, returns once delivered.
    std::function<void(const DownloadEvent &)> report{};
    // Once set, no file of this run uses landed pieces.
    std::shared_ptr<Flag> streamingOnly = std::make_shared<Flag>();

    // After the transfer the partial file has `got` bytes instead of the plan's `expected`.
    struct Truncated final : std::exception {
        Truncated(std::int64_t got, std::int64_t expected)
            : got(got)
            , expected(expected) {}
        std::int64_t got;
        std::int64_t expected;
        [[nodiscard]] const char *what() const noexcept override { return "transfer truncated"; }
    };
    // The server answered a status other than 200 or 206.
    struct HTTPFailure final : std::exception {
        explicit HTTPFailure(int status)
            : status(status) {}
        int status;
        [[nodiscard]] const char *what() const noexcept override { return "HTTP failure"; }
    };
    // A 206 answer carried a missing, unreadable or different byte range.
    struct RangeIgnored final : std::exception {
        [[nodiscard]] const char *what() const noexcept override { return "range ignored"; }
    };

    struct ContentRange {
        std::int64_t start = 0;
        std::int64_t end = 0; // the last byte's position, at or after `start`
        std::optional<std::int64_t> total;
        friend bool operator==(const ContentRange &, const ContentRange &) = default;
    };

    // Carries the plan from nothing, or from what an earlier run left, to an installed model.
    void run(const std::stop_token &stop) const;
    // Writes the state as the staging folder's progress file (skipped for an unsafe identifier);
    // throws DownloadError::storage.
    void save(const DownloadPersisted &state) const;
    // Deletes ".partial" entries at any depth of the staging folder that belong to no plan file.
    void removeStrayPartials(const std::filesystem::path &staging) const;
    // Copies files of an installed version that match the plan into staging (they are re-hashed
    // before they count); throws DownloadError::unsafePath.
    void reuseInstalledFiles() const;
    // Checks every file is verified and in place, writes the card and install record, and
    // promotes the staging folder.
    void install(const DownloadPersisted &state, const std::filesystem::path &metaDirectory) const;

    // Brings one plan file into its partial file from the plan's sources in order, with
    // counted, backed-off attempts and ranged resumption, and returns the verified SHA-256. On
    // return the partial file holds exactly the plan size. `done` is the job's byte count on
    // disk, kept in step; only `state.usedFallback` is written. Throws the last DownloadError
    // when every source failed, storage and out-of-space errors at once, and
    // core::CancellationError.
    [[nodiscard]] std::string fetch(const DownloadPlan::File &file,
                                    const std::filesystem::path &partial, std::int64_t &done,
                                    DownloadPersisted &state, const std::stop_token &stop) const;
    // Appends or moves a landed piece of the file into the partial file; true when one was
    // taken over.
    bool adoptLanded(const DownloadPlan::File &file, const std::filesystem::path &partial,
                     std::int64_t &done, const std::stop_token &stop) const;
    // One attempt as a landed piece through the file-download transport.
    void transferPiece(FileDownloadTransport &pieces, const core::URL &url,
                       const std::filesystem::path &partial, std::int64_t offset,
                       const DownloadPlan::File &file, const std::filesystem::path &landed,
                       std::int64_t &done, const std::stop_token &stop) const;
    // One streamed GET from `offset` (an open Range above 0) into the partial file.
    void transfer(const core::URL &url, const std::filesystem::path &partial, std::int64_t offset,
                  const DownloadPlan::File &file, std::int64_t &done,
                  const std::stop_token &stop) const;

    // The file's SHA-256 as lowercase hex when it matches the plan entry (by SHA-256, else by
    // git blob SHA-1), absent when it does not. Reads 4 MiB at a time and stops with
    // core::CancellationError before a chunk once `stop` is requested; a file that cannot be
    // opened or read throws DownloadError::storage.
    [[nodiscard]] static std::optional<std::string> verify(const std::filesystem::path &file,
                                                           const DownloadPlan::File &entry,
                                                           const std::stop_token &stop);
    // The file's address under a source base that ends in "/": each non-empty part of the path
    // added as one percent-encoded segment.
    [[nodiscard]] static std::optional<core::URL> url(const core::URL &base, std::string_view path);
    // A file-system failure as a download error: out of space (ENOSPC, EDQUOT, also as the
    // nested cause) becomes insufficientDisk with `needed` and the store's free bytes (0 when
    // unknown); a DownloadError stays; anything else becomes storage with its description.
    [[nodiscard]] static DownloadError storageError(const std::exception_ptr &failure,
                                                    std::int64_t needed, const ModelStore &store);
    // "bytes <start>-<end>/<total>": the first and last byte positions (digits only, the end not
    // before the start), and the total when it is a number; a total at or below the end, or no
    // end, refuses the range.
    [[nodiscard]] static std::optional<ContentRange>
    contentRange(const std::optional<std::string> &text);
};

// The sentence of a failure for the user: a LocalizedError's own, a file-system failure's
// cause and path, or what() of anything else.
[[nodiscard]] std::string describeFailure(const std::exception &failure);

} // namespace zorva::local
