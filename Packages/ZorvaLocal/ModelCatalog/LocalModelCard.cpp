/*
 * Implements the behaviour of a catalogue card: reading it from JSON, deriving sizes and display
 * texts, and producing the fingerprint by which two versions of a model are compared. Reading
 * first repairs the tolerated gaps in a copy of the JSON and then runs the strict field decoder.
 * The verification texts combine the status with the optional measurement record, so both must
 * agree before a device is named.
 */
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <algorithm>

namespace zorva::local {

bool LocalModelFile::hasSHA256() const {
    // The empty digest of a file known only by its git blob identifier fails this test, as does a
    // digest of another length.
    return ModelPath::isHex(sha256, 64);
}

std::string_view title(ModelStatus status) {
    switch (status) {
    case ModelStatus::verified:
        return "Verified";
    case ModelStatus::experimental:
        return "Experimental";
    case ModelStatus::unsupported:
        return "Unsupported";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

// The comparison is exact and case-sensitive: "Verified" reads as experimental, so a text nobody
// foresaw cannot raise a model to verified.
ModelStatus modelStatusReading(std::string_view text) {
    if (text == "verified") {
        return ModelStatus::verified;
    }
    if (text == "unsupported") {
        return ModelStatus::unsupported;
    }
    return ModelStatus::experimental;
}

std::string ModelTag::title(std::string_view tag) {
    // Paired with ModelTag::all by position, so a change to either array must be made in both at
    // the same index.
    static constexpr std::array<std::string_view, 7> titles{
        "General", "Reasoning", "Coding", "Vision", "Lightweight", "Multilingual", "Math"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == tag) {
            return std::string(titles[i]);
        }
    }
    if (tag.empty()) {
        return {};
    }
    // The first character (one code point) upper-cased, the rest unchanged.
    std::size_t first = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, so the loop extends the first character to
    // its last byte. For a tag starting with "é" (C3 A9) first becomes 2, and the character is not
    // cut in half.
    while (first < tag.size() && (static_cast<unsigned char>(tag[first]) & 0xC0) == 0x80) {
        ++first;
    }
    return core::text::uppercased(tag.substr(0, first)) + std::string(tag.substr(first));
}

std::int64_t LocalModelCard::weightsBytes() const {
    std::int64_t sum = 0;
    for (const auto &file : files) {
        // The suffix test is case-sensitive. A card with no matching file yields 0.
        if (std::string_view(file.path).ends_with(".safetensors")) {
            sum += file.size;
        }
    }
    return sum;
}

const std::string &LocalModelCard::effectiveFamily() const {
    return modelFamily ? *modelFamily : family;
}

bool LocalModelCard::hasTag(std::string_view tag) const {
    // Both sides are lowercased, so "Vision" in a card matches ModelTag::vision.
    const std::string wanted = core::text::lowercased(tag);
    return std::any_of(tags.begin(), tags.end(), [&](const std::string &candidate) {
        return core::text::lowercased(candidate) == wanted;
    });
}

ModelMemoryProfile LocalModelCard::memoryProfile() const {
    // Uses the weight files alone rather than totalBytes, which modelInfo shows as the size.
    return ModelMemoryProfile{weightsBytes(), std::nullopt, parameterCount, contextLength};
}

core::ModelInfo LocalModelCard::modelInfo(const core::MetadataSource &source) const {
    // The description joins family, quantization and formatted size with middle dots. It takes the
    // plain family, not effectiveFamily. Going through a set drops repeated capabilities and their
    // listed order.
    return core::ModelInfo{core::ModelRef(core::ProviderKind::mlx, id),
                           displayName,
                           family + " \u00B7 " + quantization + " \u00B7 " +
                               MemoryGovernor::format(totalBytes),
                           contextLength,
                           std::nullopt,
                           std::set<core::Capability>(capabilities.begin(), capabilities.end()),
                           source,
                           std::nullopt,
                           std::nullopt,
                           publisher,
                           std::nullopt};
}

bool LocalModelCard::isVerifiedOnIPhone() const {
    return status == ModelStatus::verified && verified && verified->platform == "iOS";
}

std::string_view LocalModelCard::verificationLabel() const {
    switch (status) {
    case ModelStatus::experimental:
        return "Experimental";
    case ModelStatus::unsupported:
        return "Unsupported";
    case ModelStatus::verified:
        // The status alone proves nothing about a device, so the verified case goes on to look at
        // the record.
        break;
    }
    if (verified && verified->platform == "iOS") {
        return "Verified on iPhone";
    }
    if (verified && verified->platform == core::DeviceName::system) {
        // The function returns a view, so the joined text must outlive the call; a static string
        // is built once and keeps the view valid.
        static const std::string label = "Verified on " + std::string(core::DeviceName::system);
        return label;
    }
    return "Not measured";
}

std::string_view LocalModelCard::verificationExplanation() const {
    switch (status) {
    case ModelStatus::experimental:
        return "The runtime supports this architecture, but nobody has run this model through the "
               "checks.";
    case ModelStatus::unsupported:
        return "This model does not work with the runtime in this version of the app.";
    case ModelStatus::verified:
        break;
    }
    if (verified && verified->platform == "iOS") {
        return "It was downloaded, loaded and run end to end on an iPhone.";
    }
    if (verified && verified->platform == core::DeviceName::system) {
        static const std::string explanation =
            "It was downloaded, loaded and run end to end on a " +
            std::string(core::DeviceName::noun) +
            " with the same runtime as this app. Speed and memory on your own " +
            std::string(core::DeviceName::noun) +
            " depend on its chip and memory: run the benchmark here to measure them.";
        // Static for the same reason as the label: the caller receives only a view of it.
        return explanation;
    }
    return "It is listed as checked, but no measurement is recorded.";
}

std::vector<std::string> LocalModelCard::contentFingerprint() const {
    std::vector<const LocalModelFile *> sorted;
    sorted.reserve(files.size());
    for (const auto &file : files) {
        sorted.push_back(&file);
    }
    // Sorting pointers leaves the card untouched and copies no file entries. Listing the same
    // files in another order therefore gives the same fingerprint.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const LocalModelFile *a, const LocalModelFile *b) { return a->path < b->path; });
    std::vector<std::string> out{revision};
    for (const LocalModelFile *file : sorted) {
        // A file "a.json" of 12 bytes without a SHA-256 becomes "a.json|12|". The git blob
        // identifier is left out, so a change in it alone goes unnoticed here.
        out.push_back(file->path + "|" + std::to_string(file->size) + "|" + file->sha256);
    }
    return out;
}

LocalModelCard LocalModelCard::fromJSON(const core::JSONValue &json,
                                        const core::CodingOptions &options) {
    const core::CodingReader top(json, options);
    // Edits go to a copy, while the lookups below keep reading the original.
    core::JSONValue adjusted = json;
    const auto &members = top.object();
    const auto tags = members.find("tags");
    // An explicit null counts as missing, here and for the status.
    if (tags == members.end() || tags->second.isNull()) {
        adjusted.set("tags", core::JSONValue::Array{});
    }
    const auto status = members.find("status");
    if (status == members.end() || status->second.isNull()) {
        adjusted.set("status", "verified");
    } else if (const std::string *text = status->second.stringValue()) {
        // Unknown text is replaced by a known one before decoding: "beta" becomes "experimental".
        // A status that is neither null nor text is left as it is for the field decoder to judge.
        adjusted.set("status", std::string(core::rawValue(modelStatusReading(*text))));
    }
    return core::decodeFields<LocalModelCard>(core::CodingReader(adjusted, options));
}

} // namespace zorva::local
