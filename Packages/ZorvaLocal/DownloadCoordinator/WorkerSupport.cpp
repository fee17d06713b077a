/*
 * Supports the download worker with error translation, digest checks, address building and the
 * parsing of content ranges. Failures caught around disk work go through storageError, which
 * singles out a full disk and otherwise falls back on describeFailure for the wording. The parsers
 * answer malformed text with an empty optional instead of an exception, and nothing here keeps
 * state between calls.
 */
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

namespace zorva::local {
namespace {

// Error numbers are compared only within the generic and system categories, because the same
// number can mean something else in another. An exhausted quota counts as a full disk.
bool isOutOfSpace(const std::error_code &code) {
    const bool posix =
        code.category() == std::generic_category() || code.category() == std::system_category();
    return posix && (code.value() == ENOSPC || code.value() == EDQUOT);
}

// The failure, or the failure it was raised from, is out of space.
bool isOutOfSpace(const std::exception &failure) {
    if (const auto *system = dynamic_cast<const std::system_error *>(&failure);
        system && isOutOfSpace(system->code())) {
        return true;
    }
    // Looks one level down only, and the nested failure must itself be a system_error. The pointer
    // is null when the exception was created with no other in flight.
    if (const auto *nested = dynamic_cast<const std::nested_exception *>(&failure);
        nested && nested->nested_ptr()) {
        try {
            std::rethrow_exception(nested->nested_ptr());
        } catch (const std::system_error &underlying) {
            return isOutOfSpace(underlying.code());
        } catch (...) {
            return false;
        }
    }
    return false;
}

// The whole text must be consumed: "12x" stops at "x" and is refused, as is a number too large for
// 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A byte position of a range: ASCII digits only.
std::optional<std::int64_t> rangePosition(std::string_view text) {
    // from_chars would accept a leading minus, so "-5" has to be turned away here.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return decimal(text);
}

// "a//b/" yields "a" and "b". The parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> nonEmptyParts(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const auto at = text.find(separator);
        const auto part = text.substr(0, at);
        if (!part.empty()) {
            parts.push_back(part);
        }
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (at == std::string_view::npos) {
            break;
        }
        text.remove_prefix(at + 1);
    }
    return parts;
}

} // namespace

// Prefers a localized description, then a filesystem error's code message with its first path, and
// last the plain what() text.
std::string describeFailure(const std::exception &failure) {
    if (const auto *localized = dynamic_cast<const core::LocalizedError *>(&failure)) {
        if (auto description = localized->errorDescription()) {
            return *description;
        }
    }
    if (const auto *file = dynamic_cast<const std::filesystem::filesystem_error *>(&failure)) {
        std::string text = file->code().message();
        if (!file->path1().empty()) {
            text += " (\u201c" + file->path1().string() + "\u201d)";
        }
        return text;
    }
    return failure.what();
}

// Returns the file's SHA-256 on a match, even when the plan offers only a git blob SHA-1, so
// recorded digests are of one kind. A planned SHA-256 takes precedence. With neither digest the
// result is empty, which the caller treats as a mismatch.
std::optional<std::string> Worker::verify(const std::filesystem::path &file,
                                          const DownloadPlan::File &entry,
                                          const std::stop_token &stop) {
    std::string sha256;
    try {
        sha256 = FileDigest::sha256(file, [&] { return !stop.stop_requested(); });
    } catch (const core::CancellationError &) {
        // Cancellation passes through unwrapped, so a stop is not reported as a storage failure.
        throw;
    } catch (const std::exception &failure) {
        throw DownloadError::storage(describeFailure(failure));
    }
    if (entry.sha256) {
        return sha256 == core::text::lowercased(*entry.sha256) ? std::optional(sha256)
                                                               : std::nullopt;
    }
    if (entry.gitBlobSHA1) {
        try {
            if (FileDigest::gitBlobSHA1(file) == core::text::lowercased(*entry.gitBlobSHA1)) {
                return sha256;
            }
        } catch (const std::exception &) {
            // A file that cannot be read again does not match.
        }
    }
    return std::nullopt;
}

std::optional<core::URL> Worker::url(const core::URL &base, std::string_view path) {
    // Plan sources end in "/", so each part lands right after the base; the part is
    // percent-encoded as a path segment ("/", "?", "#", "%" and blanks included).
    core::URL address = base;
    for (const std::string_view part : nonEmptyParts(path, '/')) {
        address = address.appendingPathComponent(part);
    }
    return address;
}

// Rethrows the captured exception to recover its type, so the pointer must not be null. An
// existing DownloadError is returned unchanged, and an unknown free size is reported as 0.
DownloadError Worker::storageError(const std::exception_ptr &failure, std::int64_t needed,
                                   const ModelStore &store) {
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadError &error) {
        return error;
    } catch (const std::exception &error) {
        if (isOutOfSpace(error)) {
            return DownloadError::insufficientDisk(needed, store.availableDiskBytes().value_or(0));
        }
        return DownloadError::storage(describeFailure(error));
    } catch (...) {
        return DownloadError::storage("an unknown failure");
    }
}

std::optional<Worker::ContentRange> Worker::contentRange(const std::optional<std::string> &text) {
    if (!text) {
        return std::nullopt;
    }
    constexpr std::string_view unit = "bytes ";
    if (text->size() < unit.size() ||
        core::text::lowercased(text->substr(0, unit.size())) != unit) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(*text).substr(unit.size());
    const auto slash = rest.find('/');
    // With no slash, substr takes the rest of the text, so a range without a total is still
    // accepted.
    const std::string_view bounds = rest.substr(0, slash);
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = rangePosition(core::text::trimmed(bounds.substr(0, dash)));
    const auto end = rangePosition(core::text::trimmed(bounds.substr(dash + 1)));
    if (!start || !end || *end < *start) {
        return std::nullopt;
    }
    ContentRange range{*start, *end, std::nullopt};
    if (slash != std::string_view::npos) {
        // "*" and an unreadable total leave the length unknown.
        range.total = rangePosition(core::text::trimmed(rest.substr(slash + 1)));
        // The end position is inclusive, so the total must exceed it: for end 199, a total of 199
        // is refused and 200 accepted.
        if (range.total && *range.total <= *end) {
            return std::nullopt;
        }
    }
    return range;
}

} // namespace zorva::local
