/*
 * Turns each kind of download failure into one value that carries its payload and a finished
 * sentence for the user. The factories all go through the private constructor, which composes the
 * message once from the stored payload. The JSON functions share one name table and one key
 * choice, so what toJSON writes fromJSON can find again. The message itself is not written;
 * decoding composes it anew from the payload.
 */
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"

#include "ZorvaLocal/Governors/MemoryGovernor.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::local {
namespace {

using Case = DownloadError::Case;

// The single source of the JSON names, read in both directions. A new case needs a row here and a
// larger array size; without the row it would be written under an empty name and could not be read
// back.
constexpr std::array<std::pair<Case, std::string_view>, 9> caseNames{{
    {Case::alreadyInProgress, "alreadyInProgress"},
    {Case::invalidPlan, "invalidPlan"},
    {Case::unsafePath, "unsafePath"},
    {Case::insufficientDisk, "insufficientDisk"},
    {Case::hashMismatch, "hashMismatch"},
    {Case::oversize, "oversize"},
    {Case::sourceFailed, "sourceFailed"},
    {Case::unknownDownload, "unknownDownload"},
    {Case::storage, "storage"},
}};

std::string_view nameOf(Case errorCase) {
    for (const auto &[c, name] : caseNames) {
        if (c == errorCase) {
            return name;
        }
    }
    // Reached only by a value that has no row in the table.
    return {};
}

// Where the single text payload is stored: unlabelled cases under "_0", the others by label.
std::string_view textKey(Case errorCase) {
    // insufficientDisk has two numbers and no text, so both JSON functions handle it before asking
    // for a key here.
    switch (errorCase) {
    case Case::hashMismatch:
    case Case::oversize:
    case Case::sourceFailed:
        return "file";
    default:
        return "_0";
    }
}

std::string compose(Case errorCase, const std::string &text, const std::string &detail,
                    std::int64_t needed, std::int64_t available) {
    // Without a default label, a compiler can warn when a new case has no sentence. The return
    // after the switch covers values outside the enumerators.
    switch (errorCase) {
    case Case::alreadyInProgress:
        return "\u201c" + text + "\u201d is already being downloaded.";
    case Case::invalidPlan:
        return "This download cannot start: " + text;
    case Case::unsafePath:
        return "The model manifest lists a file path that is not allowed (\u201c" + text +
               "\u201d). Nothing was written.";
    case Case::insufficientDisk:
        // Nothing is added here: the caller's needed figure must already contain the margin the
        // sentence mentions.
        return "Not enough free storage: " + MemoryGovernor::format(needed) +
               " needed including a safety margin, " + MemoryGovernor::format(available) +
               " available.";
    case Case::hashMismatch:
        return "\u201c" + text +
               "\u201d did not match its expected checksum. The file was deleted; the model was "
               "not installed.";
    case Case::oversize:
        return "The server sent more data for \u201c" + text +
               "\u201d than the manifest declares. The file was deleted.";
    case Case::sourceFailed:
        return "\u201c" + text + "\u201d could not be downloaded: " + detail;
    case Case::unknownDownload:
        return "There is no download for \u201c" + text + "\u201d.";
    case Case::storage:
        return "The model could not be written to storage: " + text;
    }
    return text;
}

} // namespace

// The message is composed from the members because the string parameters have been moved from by
// then. This relies on m_message being declared last in the class, since members are initialised
// in declaration order.
DownloadError::DownloadError(Case errorCase, std::string text, std::string detail,
                             std::int64_t neededBytes, std::int64_t availableBytes)
    : m_case(errorCase)
    , m_text(std::move(text))
    , m_detail(std::move(detail))
    , m_neededBytes(neededBytes)
    , m_availableBytes(availableBytes)
    , m_message(compose(m_case, m_text, m_detail, m_neededBytes, m_availableBytes)) {}

DownloadError DownloadError::alreadyInProgress(std::string id) {
    return {Case::alreadyInProgress, std::move(id)};
}
DownloadError DownloadError::invalidPlan(std::string reason) {
    return {Case::invalidPlan, std::move(reason)};
}
DownloadError DownloadError::unsafePath(std::string path) {
    return {Case::unsafePath, std::move(path)};
}
DownloadError DownloadError::insufficientDisk(std::int64_t neededBytes,
                                              std::int64_t availableBytes) {
    return {Case::insufficientDisk, {}, {}, neededBytes, availableBytes};
}
DownloadError DownloadError::hashMismatch(std::string file) {
    return {Case::hashMismatch, std::move(file)};
}
DownloadError DownloadError::oversize(std::string file) {
    return {Case::oversize, std::move(file)};
}
DownloadError DownloadError::sourceFailed(std::string file, std::string detail) {
    return {Case::sourceFailed, std::move(file), std::move(detail)};
}
DownloadError DownloadError::unknownDownload(std::string id) {
    return {Case::unknownDownload, std::move(id)};
}
DownloadError DownloadError::storage(std::string text) {
    return {Case::storage, std::move(text)};
}

// For example, sourceFailed("a.bin", "timeout") becomes a sourceFailed member holding file "a.bin"
// and detail "timeout", while storage("full") holds "full" under "_0".
core::JSONValue DownloadError::toJSON(const core::CodingOptions &options) const {
    core::CodingWriter payload(options);
    if (m_case == Case::insufficientDisk) {
        payload.set("neededBytes", m_neededBytes).set("availableBytes", m_availableBytes);
    } else {
        payload.set(textKey(m_case), m_text);
        if (m_case == Case::sourceFailed) {
            payload.set("detail", m_detail);
        }
    }
    return core::singleCaseObject(nameOf(m_case), payload.finish());
}

DownloadError DownloadError::fromJSON(const core::JSONValue &json,
                                      const core::CodingOptions &options) {
    // Derived from the table at compile time, so the accepted names cannot drift from the written
    // ones.
    static constexpr auto names = [] {
        std::array<std::string_view, caseNames.size()> out{};
        for (std::size_t i = 0; i < caseNames.size(); ++i) {
            out[i] = caseNames[i].second;
        }
        return out;
    }();
    const core::CodingReader reader(json, options);
    const auto [name, payload] = reader.singleCase(names);
    Case errorCase = Case::storage;
    for (const auto &[c, n] : caseNames) {
        if (n == name) {
            errorCase = c;
        }
    }
    // Must come before the text is read, because this payload has no text member and the required
    // read would fail.
    if (errorCase == Case::insufficientDisk) {
        return insufficientDisk(payload.required<std::int64_t>("neededBytes"),
                                payload.required<std::int64_t>("availableBytes"));
    }
    // The detail is required only for sourceFailed, which toJSON writes even when it is empty, so
    // an empty detail survives the round trip.
    auto text = payload.required<std::string>(textKey(errorCase));
    auto detail =
        errorCase == Case::sourceFailed ? payload.required<std::string>("detail") : std::string();
    return {errorCase, std::move(text), std::move(detail)};
}

} // namespace zorva::local
