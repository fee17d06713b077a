/*
 * Refuses a plan by throwing at the first rule it breaks, going from the identifier through the
 * counts and sources to the single files. The helpers answer yes or no or build the error text,
 * and the set of seen paths is the only state kept between files.
 */
#include "ZorvaLocal/DownloadCoordinator/PlanValidation.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace zorva::local {
namespace {

constexpr std::string_view openQuote = "\u201C";
constexpr std::string_view closeQuote = "\u201D";

bool isLowerHex(const std::optional<std::string> &text, std::int64_t length) {
    return text && ModelPath::isHex(*text, length);
}

bool isAcceptedSource(const core::URL &source) {
    const bool local = core::EndpointPolicy::isLocalHost(source.host().value_or(""));
    const std::string &scheme = source.scheme().value_or("");
    // Plain http passes for a local host only; another scheme fails even there.
    if (scheme != "https" && !(scheme == "http" && local)) {
        return false;
    }
    // File paths are added below the source address, so it has to end as a folder.
    return source.string().ends_with('/');
}

[[noreturn]] void refuseFile(const std::string &path, std::string_view rest) {
    throw DownloadError::invalidPlan(std::string(openQuote) + path + std::string(closeQuote) +
                                     std::string(rest));
}

} // namespace

void validatePlan(const DownloadPlan &plan) {
    if (!ModelPath::isSafeID(plan.id)) {
        throw DownloadError::invalidPlan("the model identifier is not valid");
    }
    if (plan.files.empty() || plan.files.size() > static_cast<std::size_t>(ModelPath::maxFiles)) {
        throw DownloadError::invalidPlan("the file list is empty or too long");
    }
    if (plan.sources.empty()) {
        throw DownloadError::invalidPlan("no download source is listed");
    }
    for (const core::URL &source : plan.sources) {
        if (!isAcceptedSource(source)) {
            throw DownloadError::invalidPlan(
                "a download source is not an https URL ending in \u201C/\u201D");
        }
    }
    std::set<std::string, std::less<>> seen;
    for (const DownloadPlan::File &file : plan.files) {
        // The ".partial" ending is reserved for unfinished downloads, whose names are the final
        // path plus that ending.
        if (!ModelPath::isSafe(file.path) || file.path.ends_with(".partial")) {
            throw DownloadError::unsafePath(file.path);
        }
        // Paths are compared in lower case, so "A.bin" and "a.bin" count as duplicates; on a
        // case-insensitive file system they would be one file.
        if (!seen.insert(core::text::lowercased(file.path)).second) {
            refuseFile(file.path, " is listed twice");
        }
        // The unsigned cast lets one comparison refuse negative sizes too: -1 becomes
        // 18446744073709551615. A size of 0 passes.
        if (static_cast<std::uint64_t>(file.size) >
            static_cast<std::uint64_t>(ModelPath::maxFileBytes)) {
            refuseFile(file.path, " has an unacceptable size");
        }
        // One well-formed checksum of either kind is enough.
        if (!isLowerHex(file.sha256, 64) && !isLowerHex(file.gitBlobSHA1, 40)) {
            refuseFile(file.path, " has no checksum");
        }
    }
}

} // namespace zorva::local
