#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadTransport.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <tuple>

namespace zorva::local {

// One whole file, or its rest from a byte offset, to be downloaded as a piece that lands in the
// job's landed folder by itself.
struct FileDownloadRequest {
    // Must be https.
    core::URL url;
    std::string modelID;
    // The file's relative path inside the model folder; the identity of the piece.
    std::string path;
    // First byte wanted; 0 for the whole file.
    std::int64_t offset = 0;
    std::int64_t fileSize = 0;
    // The landed folder of the job's staging folder.
    std::filesystem::path landedDirectory;

    static constexpr auto fields() {
        return std::tuple{core::field("url", &FileDownloadRequest::url),
                          core::field("modelID", &FileDownloadRequest::modelID),
                          core::field("path", &FileDownloadRequest::path),
                          core::field("offset", &FileDownloadRequest::offset),
                          core::field("fileSize", &FileDownloadRequest::fileSize),
                          core::field("landedDirectory", &FileDownloadRequest::landedDirectory)};
    }
    friend bool operator==(const FileDownloadRequest &a, const FileDownloadRequest &b) {
        return core::equalFields(a, b);
    }
};

// A finished download task whose status was neither 200 nor 206; 0 without an HTTP response.
struct FileDownloadHTTPError final : std::exception {
    explicit FileDownloadHTTPError(int status)
        : status(status) {}
    int status;
    [[nodiscard]] const char *what() const noexcept override { return "file download status"; }
    friend bool operator==(const FileDownloadHTTPError &a, const FileDownloadHTTPError &b) {
        return a.status == b.status;
    }
};

// Why this transport cannot take the file.
struct FileDownloadUnavailable final : std::exception {
    explicit FileDownloadUnavailable(std::string reason)
        : reason(std::move(reason)) {}
    std::string reason;
    [[nodiscard]] const char *what() const noexcept override { return reason.c_str(); }
    friend bool operator==(const FileDownloadUnavailable &a, const FileDownloadUnavailable &b) {
        return a.reason == b.reason;
    }
};

// A transport that can also download a file as one piece that lands on disk by itself.
class FileDownloadTransport : public DownloadTransport {
public:
    // Returns when the task ended without error; the bytes are then, as a rule, landed as a
    // piece. `progress` gets the bytes of the piece so far, from any thread.
    virtual void download(const FileDownloadRequest &request,
                          const std::function<void(std::int64_t)> &progress,
                          const std::stop_token &stop) = 0;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::FileDownloadRequest>
    : zorva::core::FieldHash<zorva::local::FileDownloadRequest> {};
template <>
struct std::hash<zorva::local::FileDownloadHTTPError> {
    std::size_t operator()(const zorva::local::FileDownloadHTTPError &e) const noexcept {
        return std::hash<int>()(e.status);
    }
};
template <>
struct std::hash<zorva::local::FileDownloadUnavailable> {
    std::size_t operator()(const zorva::local::FileDownloadUnavailable &e) const noexcept {
        return std::hash<std::string>()(e.reason);
    }
};
