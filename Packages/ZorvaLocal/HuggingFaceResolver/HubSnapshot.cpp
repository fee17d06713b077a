/*
 * Reads a repository's files and facts out of the Hub's JSON and turns the finished snapshot into
 * a download plan. File elements and model information are read separately and joined by the
 * constructor. Reading is lenient: a missing or ill-typed fact is left empty, and an element that
 * is not a file with a known size is dropped. Planning filters the files first, then carries each
 * size and checksum over to the plan.
 */
#include "ZorvaLocal/HuggingFaceResolver/HubSnapshot.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <array>

namespace zorva::local {
namespace {

const std::string *stringMember(const core::JSONValue &json, std::string_view key) {
    const core::JSONValue *member = json[key];
    return member ? member->stringValue() : nullptr;
}

// A null pointer or a value that is not an array gives an empty list, and elements that are not
// strings are skipped.
std::vector<std::string> strings(const core::JSONValue *array) {
    std::vector<std::string> out;
    if (const auto *elements = array ? array->arrayValue() : nullptr) {
        for (const core::JSONValue &element : *elements) {
            if (const std::string *text = element.stringValue()) {
                out.push_back(*text);
            }
        }
    }
    return out;
}

} // namespace

std::optional<HubSnapshot::File>
HubSnapshot::File::fromTreeElement(const core::JSONValue &element) {
    const std::string *type = stringMember(element, "type");
    const std::string *path = stringMember(element, "path");
    if (!type || *type != "file" || !path) {
        return std::nullopt;
    }
    // A large file is kept in git as a small pointer file, so the size inside "lfs" describes the
    // real content and is preferred to the element's own.
    const core::JSONValue *lfs = element["lfs"];
    std::optional<std::int64_t> size;
    if (lfs) {
        if (const core::JSONValue *lfsSize = (*lfs)["size"]) {
            size = lfsSize->intValue();
        }
    }
    if (!size) {
        if (const core::JSONValue *ownSize = element["size"]) {
            size = ownSize->intValue();
        }
    }
    // A file without an integer size is left out, since the totals and the plan both need one.
    if (!size) {
        return std::nullopt;
    }
    File file{*path, *size, std::nullopt, std::nullopt};
    // When "lfs" gives an object id, the element's own id is not read, so at most one of the two
    // checksums is set.
    if (const std::string *oid = lfs ? stringMember(*lfs, "oid") : nullptr) {
        file.sha256 = *oid;
    } else if (const std::string *blob = stringMember(element, "oid")) {
        file.gitBlobSHA1 = *blob;
    }
    return file;
}

HubSnapshot::Listing HubSnapshot::Listing::read(const core::JSONValue &info) {
    Listing listing;
    listing.tags = strings(info["tags"]);
    const core::JSONValue *cardData = info["cardData"];
    if (cardData) {
        if (const core::JSONValue *base = (*cardData)["base_model"]) {
            // The card may name one base model as a string or several as a list; both end up as a
            // list.
            if (const std::string *one = base->stringValue()) {
                listing.baseModels = {*one};
            } else {
                listing.baseModels = strings(base);
            }
        }
        if (const std::string *license = stringMember(*cardData, "license")) {
            listing.license = *license;
        }
    }
    // The card's license wins. Otherwise the first matching tag is used with its 8-character
    // prefix cut off: "license:mit" gives "mit".
    if (!listing.license) {
        for (const std::string &tag : listing.tags) {
            if (tag.starts_with("license:")) {
                listing.license = tag.substr(8);
                break;
            }
        }
    }
    if (const std::string *task = stringMember(info, "pipeline_tag")) {
        listing.pipelineTag = *task;
    }
    if (const core::JSONValue *safetensors = info["safetensors"]) {
        if (const core::JSONValue *total = (*safetensors)["total"]) {
            listing.safetensorsParameters = total->intValue();
        }
    }
    if (const std::string *changed = stringMember(info, "lastModified")) {
        listing.lastModified = *changed;
    }
    return listing;
}

// The parameters share the members' names; inside the parentheses each name means the parameter,
// so the arguments are moved from, not the members.
HubSnapshot::HubSnapshot(std::string repo, std::string revision, std::vector<File> files,
                         Listing listing)
    : repo(std::move(repo))
    , revision(std::move(revision))
    , files(std::move(files))
    , license(std::move(listing.license))
    , tags(std::move(listing.tags))
    , pipelineTag(std::move(listing.pipelineTag))
    , baseModels(std::move(listing.baseModels))
    , safetensorsParameters(listing.safetensorsParameters)
    , lastModified(std::move(listing.lastModified)) {}

std::int64_t HubSnapshot::totalBytes() const {
    std::int64_t total = 0;
    for (const File &file : files) {
        // The sum saturates, so very large sizes cannot wrap round to a negative total.
        total = core::numbers::saturatingAdd(total, file.size);
    }
    return total;
}

std::vector<HubSnapshot::File> HubSnapshot::runtimeFiles() const {
    static constexpr std::array<std::string_view, 9> dropped{
        ".md", ".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".mp4", ".pdf"};
    std::vector<File> out;
    for (const File &file : files) {
        // Only the comparison uses lower case, so "README.MD" is dropped as well; a file that is
        // kept retains its original path.
        const std::string path = core::text::lowercased(file.path);
        // The second test finds hidden names at every depth: "a/.cache/x" is dropped, while
        // "config.json" stays.
        const bool hidden = path.starts_with('.') || path.find("/.") != std::string::npos;
        const bool document =
            std::any_of(dropped.begin(), dropped.end(),
                        [&](std::string_view end) { return path.ends_with(end); });
        if (!hidden && !document) {
            out.push_back(file);
        }
    }
    return out;
}

DownloadPlan HubSnapshot::plan(std::string id, std::optional<LocalModelCard> card,
                               const ModelSourceSettings &settings) const {
    DownloadPlan plan;
    plan.id = std::move(id);
    // The loop runs over a fresh copy of the files, so moving strings out of it leaves the
    // snapshot intact.
    for (File &file : runtimeFiles()) {
        plan.files.push_back(DownloadPlan::File{
            std::move(file.path), file.size, std::move(file.sha256), std::move(file.gitBlobSHA1)});
    }
    // A snapshot read from JSON may hold a repository or commit no address forms from; its
    // plan then has no source and downloads nothing.
    if (auto source = core::URL::parse(huggingFaceBase(repo, revision, settings))) {
        plan.sources.push_back(std::move(*source));
    }
    plan.card = std::move(card);
    return plan;
}

// Capitals sort before small letters, so "Z.txt" precedes "a.txt". Snapshots compare their files
// in order, so sorting keeps the order of the reply from making equal ones differ.
void HubSnapshot::sortByPath(std::vector<File> &files) {
    // UTF-8 byte order is the order of code points.
    std::stable_sort(files.begin(), files.end(),
                     [](const File &a, const File &b) { return a.path < b.path; });
}

} // namespace zorva::local
