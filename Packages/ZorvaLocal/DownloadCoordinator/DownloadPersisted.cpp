/*
 * Stores a download's progress as JSON in its staging folder and reads it back after an
 * interruption. Reading treats an unusable file like a missing one, so callers handle a single
 * absent result. Decoded digests are still only claims: trustedVerified compares them with the
 * plan in hand before a staged file counts as verified.
 */
#include "ZorvaLocal/DownloadCoordinator/DownloadPersisted.hpp"

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

namespace zorva::local {
namespace fs = std::filesystem;
fs::path DownloadPersisted::location(const fs::path &staging) {
    return staging / ".zorva" / fileName;
}

core::JSONValue DownloadPersisted::toJSON() const {
    core::JSONValue::Object digests;
    for (const auto &[path, digest] : verified) {
        digests.emplace(path, digest);
    }
    core::JSONValue out = core::JSONValue::Object{};
    out.set("plan", plan.toJSON());
    out.set("verified", core::JSONValue(std::move(digests)));
    out.set("usedFallback", usedFallback);
    // Leaving the key out keeps "never set" distinct from an explicit false when the file is read
    // again.
    if (userPaused) {
        out.set("userPaused", *userPaused);
    }
    return out;
}

DownloadPersisted DownloadPersisted::fromJSON(const core::JSONValue &json) {
    const core::CodingOptions options;
    const core::CodingReader top(json, options);
    DownloadPersisted out;
    (void)top.object(); // a type mismatch for anything but an object
    // The plan has its own decoder, so it is fetched directly instead of through the reader; a
    // null plan counts as a missing one.
    const core::JSONValue *plan = json["plan"];
    if (plan == nullptr || plan->isNull()) {
        throw core::DecodingError::keyNotFound(top.path(), "plan");
    }
    out.plan = DownloadPlan::fromJSON(*plan);
    out.verified = top.required<std::map<std::string, std::string>>("verified");
    out.usedFallback = top.required<bool>("usedFallback");
    out.userPaused = top.optional<bool>("userPaused");
    return out;
}

std::optional<DownloadPersisted> DownloadPersisted::read(const fs::path &file) {
    const auto text = downloadfiles::readSmall(file, maxFileBytes);
    if (!text) {
        return std::nullopt;
    }
    const auto json = core::JSONValue::parse(*text);
    if (!json) {
        return std::nullopt;
    }
    // Decoding errors end here, so a damaged file gives an absent result instead of an exception.
    try {
        return fromJSON(*json);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<DownloadPersisted> DownloadPersisted::read(const ModelStore &store,
                                                         std::string_view id) {
    // Checked before the identifier is used to form a path.
    if (!ModelPath::isSafeID(id)) {
        return std::nullopt;
    }
    return read(location(store.stagingDirectory(id)));
}

void DownloadPersisted::write(const fs::path &file) const {
    core::writeFileAtomically(file, toJSON().serialized());
}

std::map<std::string, std::string>
DownloadPersisted::trustedVerified(const DownloadPlan &current) const {
    std::map<std::string, std::string> out;
    // Digests recorded for a different set of files say nothing about this plan, so none are kept.
    if (plan.fingerprint() != current.fingerprint()) {
        return out;
    }
    for (const DownloadPlan::File &file : current.files) {
        const auto entry = verified.find(file.path);
        // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
        if (entry == verified.end() || !ModelPath::isHex(entry->second, 64)) {
            continue;
        }
        // Stored digests are lowercase, so the plan's spelling is lowered before comparing: "AB…"
        // in the plan matches "ab…" in the file. Where the plan gives no digest, a well-formed
        // stored one is enough.
        if (file.sha256 && entry->second != core::text::lowercased(*file.sha256)) {
            continue;
        }
        out.emplace(file.path, entry->second);
    }
    return out;
}

} // namespace zorva::local
