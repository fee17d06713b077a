/*
 * Turns a catalogue card into the list of files and addresses one job works from, and moves that
 * list to and from JSON. The writer and the reader must agree on key names and on which keys may
 * be absent, since a written plan is read back through the same keys. The fingerprint reduces the
 * files to sorted text, so two plans can be compared by content alone.
 */
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <algorithm>

namespace zorva::local {

DownloadPlan DownloadPlan::fromCard(const LocalModelCard &card, ModelSourcePolicy policy,
                                    const ModelSourceSettings &settings) {
    DownloadPlan plan;
    plan.id = card.id;
    plan.files.reserve(card.files.size());
    for (const LocalModelFile &file : card.files) {
        // A SHA-256 the card does not accept as one becomes absent here, whereas the git blob
        // SHA-1 is copied without a check; validatePlan judges both later.
        plan.files.push_back(File{file.path, file.size,
                                  file.hasSHA256() ? std::optional(file.sha256) : std::nullopt,
                                  file.gitBlobSHA1});
    }
    plan.sources = sourceURLs(card, policy, settings);
    plan.card = card;
    return plan;
}

std::int64_t DownloadPlan::totalBytes() const {
    std::int64_t sum = 0;
    for (const File &file : files) {
        // Sizes may come from a plan that was not validated, so the sum saturates instead of
        // overflowing a signed integer.
        sum = core::numbers::saturatingAdd(sum, file.size);
    }
    return sum;
}

std::vector<std::string> DownloadPlan::fingerprint() const {
    // Sorting pointers leaves the plan's own file order untouched and copies no entries; the
    // pointers are used only within this call.
    std::vector<const File *> sorted;
    sorted.reserve(files.size());
    for (const File &file : files) {
        sorted.push_back(&file);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const File *a, const File *b) { return a->path < b->path; });
    std::vector<std::string> out;
    out.reserve(sorted.size());
    for (const File *file : sorted) {
        // Absent checksums keep their separators, so the fields stay in place: path "a.bin", size
        // 5 and only a git blob "ab" give "a.bin|5||ab".
        out.push_back(file->path + "|" + core::numbers::decimal(file->size) + "|" +
                      file->sha256.value_or("") + "|" + file->gitBlobSHA1.value_or(""));
    }
    return out;
}

core::JSONValue DownloadPlan::toJSON() const {
    core::JSONValue::Array fileArray;
    for (const File &file : files) {
        core::JSONValue object = core::JSONValue::Object{};
        object.set("path", file.path);
        object.set("size", file.size);
        // An absent checksum is left out rather than written as null, and fromJSON reads both keys
        // as optional.
        if (file.sha256) {
            object.set("sha256", *file.sha256);
        }
        if (file.gitBlobSHA1) {
            object.set("gitBlobSHA1", *file.gitBlobSHA1);
        }
        fileArray.push_back(std::move(object));
    }
    core::JSONValue::Array sourceArray;
    for (const core::URL &source : sources) {
        sourceArray.emplace_back(source.string());
    }
    core::JSONValue out = core::JSONValue::Object{};
    out.set("id", id);
    out.set("files", core::JSONValue(std::move(fileArray)));
    out.set("sources", core::JSONValue(std::move(sourceArray)));
    if (card) {
        out.set("card", core::encode(*card));
    }
    return out;
}

DownloadPlan DownloadPlan::fromJSON(const core::JSONValue &json) {
    const core::CodingOptions options;
    const core::CodingReader top(json, options);
    DownloadPlan plan;
    plan.id = top.required<std::string>("id");
    const core::CodingReader fileList = top.member("files");
    const auto &fileValues = fileList.array();
    for (std::size_t i = 0; i < fileValues.size(); ++i) {
        const core::CodingReader file(fileValues[i], options,
                                      fileList.path() + "." + std::to_string(i));
        plan.files.push_back(
            File{file.required<std::string>("path"), file.required<std::int64_t>("size"),
                 file.optional<std::string>("sha256"), file.optional<std::string>("gitBlobSHA1")});
    }
    const auto sourceTexts = top.required<std::vector<std::string>>("sources");
    for (std::size_t i = 0; i < sourceTexts.size(); ++i) {
        auto url = core::URL::parse(sourceTexts[i]);
        // A text that parses but has no scheme is refused too, and the error names its position,
        // such as "sources.1" for the second entry.
        if (!url || !url->scheme()) {
            throw core::DecodingError::dataCorrupted("sources." + std::to_string(i),
                                                     "Invalid URL string.");
        }
        plan.sources.push_back(std::move(*url));
    }
    plan.card = top.optional<LocalModelCard>("card");
    return plan;
}

} // namespace zorva::local
