#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace zorva::local {

// The one failure of model downloads: a refused plan, a busy or unknown job, missing space, a
// file that arrived wrong, sources that did not deliver, or the file system. Its message is the
// sentence shown to the user.
class DownloadError final : public std::exception, public core::LocalizedError {
public:
    enum class Case {
        alreadyInProgress,
        invalidPlan,
        unsafePath,
        insufficientDisk,
        hashMismatch,
        oversize,
        sourceFailed,
        unknownDownload,
        storage,
    };

    // The model identifier.
    [[nodiscard]] static DownloadError alreadyInProgress(std::string id);
    [[nodiscard]] static DownloadError invalidPlan(std::string reason);
    // The path as the plan spells it.
    [[nodiscard]] static DownloadError unsafePath(std::string path);
    [[nodiscard]] static DownloadError insufficientDisk(std::int64_t neededBytes,
                                                        std::int64_t availableBytes);
    [[nodiscard]] static DownloadError hashMismatch(std::string file);
    [[nodiscard]] static DownloadError oversize(std::string file);
    [[nodiscard]] static DownloadError sourceFailed(std::string file, std::string detail);
    [[nodiscard]] static DownloadError unknownDownload(std::string id);
    // The failure's description.
    [[nodiscard]] static DownloadError storage(std::string text);

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    // The one text payload of every case that has one: the identifier, reason, path, file or
    // description; empty for insufficientDisk.
    [[nodiscard]] const std::string &text() const noexcept { return m_text; }
    // The detail of sourceFailed; empty otherwise.
    [[nodiscard]] const std::string &detail() const noexcept { return m_detail; }
    [[nodiscard]] std::int64_t neededBytes() const noexcept { return m_neededBytes; }
    [[nodiscard]] std::int64_t availableBytes() const noexcept { return m_availableBytes; }

    [[nodiscard]] std::optional<std::string> errorDescription() const override { return m_message; }
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }
    // The on-device error carrying the message.
    [[nodiscard]] core::ZorvaError zorvaError() const { return core::ZorvaError::local(m_message); }

    // One member named after the case holding the payload ("_0" for an unlabelled one).
    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    // Throws core::DecodingError.
    [[nodiscard]] static DownloadError fromJSON(const core::JSONValue &json,
                                                const core::CodingOptions &options = {});

    static constexpr auto fields() {
        return std::tuple{core::field("case", &DownloadError::m_case),
                          core::field("text", &DownloadError::m_text),
                          core::field("detail", &DownloadError::m_detail),
                          core::field("neededBytes", &DownloadError::m_neededBytes),
                          core::field("availableBytes", &DownloadError::m_availableBytes)};
    }
    friend bool operator==(const DownloadError &a, const DownloadError &b) {
        return core::equalFields(a, b);
    }

private:
    DownloadError(Case errorCase, std::string text, std::string detail = {},
                  std::int64_t neededBytes = 0, std::int64_t availableBytes = 0);

    Case m_case;
    std::string m_text;
    std::string m_detail;
    std::int64_t m_neededBytes;
    std::int64_t m_availableBytes;
    std::string m_message;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::DownloadError>
    : zorva::core::FieldHash<zorva::local::DownloadError> {};
