/*
 * Checks the fields of a model card one after another and throws a CatalogError at the first rule
 * broken, so a card with several faults reports just the earliest. The card itself is never
 * changed, and a normal return means that it passed. The per-file checks run before the file sizes
 * are added up, so the sum works on a bounded number of non-negative, bounded sizes.
 */
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelCatalog/VersionNumber.hpp"

#include <algorithm>
#include <set>

namespace zorva::local {
namespace {

bool isRepository(std::string_view repo) {
    // Refuses ".." anywhere in the text, even inside a longer name such as "org/a..b".
    if (repo.find("..") != std::string_view::npos) {
        return false;
    }
    int pieces = 0;
    std::size_t start = 0;
    while (start <= repo.size()) {
        std::size_t end = repo.find('/', start);
        if (end == std::string_view::npos) {
            end = repo.size();
        }
        if (end > start) {
            ++pieces;
        }
        // Steps past the slash, or past the end after the last piece, which stops the loop. For
        // "org/model" start goes 0, 4, 10 and two pieces are counted; "model" alone gives one and
        // fails.
        start = end + 1;
    }
    return pieces == 2;
}

bool isDownloadBase(const std::string &text) {
    const auto url = core::URL::parse(text);
    return url && url->scheme() == "https" && url->host() && !url->host()->empty() &&
           text.ends_with('/') && !url->user();
}

} // namespace

void LocalModelCard::validate(bool allowGitBlobChecksums) const {
    // Always throws, so each check below can rely on the ones above it having passed.
    const auto fail = [this](std::string reason) {
        throw CatalogError::invalidCard(id, std::move(reason));
    };
    if (!ModelPath::isSafeID(id)) {
        fail("the id contains characters that are not allowed");
    }
    if (!ModelPath::isHex(revision, 40)) {
        fail("the revision is not a full commit hash");
    }
    if (!isRepository(repo)) {
        fail("the repository name is malformed");
    }
    if (files.empty() || static_cast<std::int64_t>(files.size()) > ModelPath::maxFiles) {
        fail("the file list is empty or too long");
    }
    std::set<std::string> paths;
    for (const LocalModelFile &file : files) {
        if (!ModelPath::isSafe(file.path)) {
            fail("unsafe file path \u201C" + file.path + "\u201D");
        }
        // Compares paths in lower case, so "Model.safetensors" and "model.safetensors" count as
        // the same file.
        if (!paths.insert(core::text::lowercased(file.path)).second) {
            fail("file \u201C" + file.path + "\u201D is listed twice");
        }
        if (file.size < 0 || file.size > ModelPath::maxFileBytes) {
            fail("file \u201C" + file.path + "\u201D has an unacceptable size");
        }
        // A Git blob hash stands in only if the caller allows it and sha256 is empty; a malformed
        // SHA-256 is still refused beside a good blob hash.
        const bool gitBlobOnly = allowGitBlobChecksums && file.sha256.empty() && file.gitBlobSHA1 &&
                                 ModelPath::isHex(*file.gitBlobSHA1, 40);
        if (!file.hasSHA256() && !gitBlobOnly) {
            fail("file \u201C" + file.path + "\u201D has no valid SHA-256");
        }
    }
    if (!paths.contains("config.json")) {
        fail("config.json is missing from the file list");
    }
    std::int64_t sum = 0;
    bool hasWeights = false;
    for (const LocalModelFile &file : files) {
        hasWeights = hasWeights || std::string_view(file.path).ends_with(".safetensors");
        sum += file.size;
    }
    if (!hasWeights) {
        fail("no weight file is listed");
    }
    if (sum != totalBytes) {
        fail("totalBytes does not equal the sum of the file sizes");
    }
    if (contextLength < 1) {
        fail("the context length is missing");
    }
    if (baseURL && !isDownloadBase(*baseURL)) {
        fail("baseURL must be an https URL ending in \u201C/\u201D");
    }
    if (fallbackBaseURL && !isDownloadBase(*fallbackBaseURL)) {
        fail("fallbackBaseURL must be an https URL ending in \u201C/\u201D");
    }
    // Unlike the two base URLs, the license URL is required: text that does not parse fails here
    // too.
    if (const auto license = core::URL::parse(licenseURL);
        !license || license->scheme() != "https") {
        fail("the license URL is not https");
    }
    if (verified) {
        const bool platformKnown = verified->platform == "macOS" || verified->platform == "iOS" ||
                                   verified->platform == core::DeviceName::system;
        // The negated comparisons also refuse NaN, for which every ordering test is false. A time
        // to first token of 0 passes, a speed of 0 does not.
        if (!(verified->tokensPerSecond > 0) || !(verified->timeToFirstToken >= 0) ||
            verified->machine.empty() || !platformKnown) {
            fail("the verification record is incomplete");
        }
    }
    // An empty tag list passes; the limit of 32 counts bytes, so accented letters in UTF-8 use up
    // more than one.
    if (tags.size() > 16 || std::any_of(tags.begin(), tags.end(), [](const std::string &tag) {
            return tag.empty() || tag.size() > 32;
        })) {
        fail("the tag list is malformed");
    }
    if (thinking && !thinking->supported && (thinking->toggleable || thinking->defaultOn)) {
        fail("thinking is marked unsupported yet toggleable or on by default");
    }
    if (maxImages && *maxImages < 1) {
        fail("maxImages must be at least 1");
    }
    if (minimumOS && !VersionNumber::parse(*minimumOS)) {
        fail("minimumOS is not a version number");
    }
}

} // namespace zorva::local
