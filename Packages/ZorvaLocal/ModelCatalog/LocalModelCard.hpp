/*
 * Defines the data of an on-device model's catalogue entry: its files, published measurement,
 * check results, thinking support and status. Each struct lists its members with their JSON keys
 * in fields(), and decoding, comparison and hashing are built on that one list. Cards come in
 * through fromJSON, which tolerates a few gaps, and validate is a separate step that the caller
 * must run before relying on the contents. The remaining card methods derive values from the
 * stored fields and change nothing.
 */
#pragma once

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::local {

// One file of a model: its path relative to the model folder, size and digests.
struct LocalModelFile {
    // Also the sort key of contentFingerprint, and its ".safetensors" ending is what makes a file
    // count as weights.
    std::string path{};
    // In bytes. Part of the fingerprint, so a corrected size makes an online card differ from the
    // bundled one.
    std::int64_t size = 0;
    // 64 lowercase hexadecimal digits, or empty when only the git blob identifier is known.
    std::string sha256{};
    // Accepted in place of a SHA-256 only where validate is called with allowGitBlobChecksums set;
    // catalogue decoding passes false.
    std::optional<std::string> gitBlobSHA1{};

    // Tests the form of the digest only; it does not read the file or compare its contents.
    [[nodiscard]] bool hasSHA256() const;

    // A new member must be added here as well, or decoding, equality and hashing pass it by.
    static constexpr auto fields() {
        return std::tuple{core::field("path", &LocalModelFile::path),
                          core::field("size", &LocalModelFile::size),
                          core::field("sha256", &LocalModelFile::sha256),
                          core::field("gitBlobSHA1", &LocalModelFile::gitBlobSHA1)};
    }
    friend bool operator==(const LocalModelFile &a, const LocalModelFile &b) {
        return core::equalFields(a, b);
    }
};

// A published measurement of a model.
struct VerifiedRecord {
    std::string date{};
    std::string machine{};
    // Compared exactly with "iOS" and with core::DeviceName::system to choose the verification
    // texts. Any other value reads as not measured.
    std::string platform{};
    std::string osVersion{};
    double tokensPerSecond = 0;
    double timeToFirstToken = 0;
    // Empty when the record gives no peak, which is different from a measured 0.
    std::optional<std::int64_t> peakMemoryBytes{};
    std::optional<std::string> runtime{};

    static constexpr auto fields() {
        return std::tuple{core::field("date", &VerifiedRecord::date),
                          core::field("machine", &VerifiedRecord::machine),
                          core::field("platform", &VerifiedRecord::platform),
                          core::field("osVersion", &VerifiedRecord::osVersion),
                          core::field("tokensPerSecond", &VerifiedRecord::tokensPerSecond),
                          core::field("timeToFirstToken", &VerifiedRecord::timeToFirstToken),
                          core::field("peakMemoryBytes", &VerifiedRecord::peakMemoryBytes),
                          core::field("runtime", &VerifiedRecord::runtime)};
    }
    friend bool operator==(const VerifiedRecord &a, const VerifiedRecord &b) {
        return core::equalFields(a, b);
    }
};

// The end-to-end checks a model went through.
struct ValidationRecord {
    bool downloaded = false;
    bool loaded = false;
    bool generated = false;
    // True means the cancellation check succeeded, not that the validation was broken off:
    // passedCore requires it.
    bool cancelled = false;
    bool reloaded = false;
    // The optional checks have three states: empty for no recorded result, otherwise passed or
    // failed. None of them affects passedCore.
    std::optional<bool> toolCall{};
    std::optional<bool> thinking{};
    std::optional<bool> image{};
    std::optional<std::string> notes{};

    // All five basic steps must hold. A model that downloaded, loaded, generated and cancelled but
    // did not reload gives false, even if toolCall is true.
    [[nodiscard]] bool passedCore() const noexcept {
        return downloaded && loaded && generated && cancelled && reloaded;
    }

    static constexpr auto fields() {
        return std::tuple{core::field("downloaded", &ValidationRecord::downloaded),
                          core::field("loaded", &ValidationRecord::loaded),
                          core::field("generated", &ValidationRecord::generated),
                          core::field("cancelled", &ValidationRecord::cancelled),
                          core::field("reloaded", &ValidationRecord::reloaded),
                          core::field("toolCall", &ValidationRecord::toolCall),
                          core::field("thinking", &ValidationRecord::thinking),
                          core::field("image", &ValidationRecord::image),
                          core::field("notes", &ValidationRecord::notes)};
    }
    friend bool operator==(const ValidationRecord &a, const ValidationRecord &b) {
        return core::equalFields(a, b);
    }
};

// Whether a model thinks before answering, whether that can be switched and its default.
struct ThinkingSupport {
    // All three flags start false, so a default-constructed value describes a model without
    // thinking.
    bool supported = false;
    bool toggleable = false;
    bool defaultOn = false;

    static constexpr auto fields() {
        return std::tuple{core::field("supported", &ThinkingSupport::supported),
                          core::field("toggleable", &ThinkingSupport::toggleable),
                          core::field("defaultOn", &ThinkingSupport::defaultOn)};
    }
    friend bool operator==(const ThinkingSupport &a, const ThinkingSupport &b) {
        return core::equalFields(a, b);
    }
};

// How far a model is supported.
enum class ModelStatus { verified, experimental, unsupported };

// The display text, capitalised; the JSON text of a status comes from the EnumTraits table at the
// end.
[[nodiscard]] std::string_view title(ModelStatus status);
// The status a card's JSON text reads as: unknown texts are experimental.
[[nodiscard]] ModelStatus modelStatusReading(std::string_view text);

// The tag vocabulary the rest of the system interprets.
namespace ModelTag {
// Lowercase spellings are the stored form. LocalModelCard::hasTag ignores case, but
// ModelTag::title matches these texts exactly.
inline constexpr std::string_view general = "general";
inline constexpr std::string_view reasoning = "reasoning";
inline constexpr std::string_view coding = "coding";
inline constexpr std::string_view vision = "vision";
inline constexpr std::string_view lightweight = "lightweight";
inline constexpr std::string_view multilingual = "multilingual";
inline constexpr std::string_view math = "math";
// The order matters: title() looks up its display text at the index found here. Adding a tag means
// extending this array, its length and the titles together.
inline constexpr std::array<std::string_view, 7> all{general,     reasoning,    coding, vision,
                                                     lightweight, multilingual, math};
// The vocabulary's title, else the tag with its first character upper-cased.
[[nodiscard]] std::string title(std::string_view tag);
} // namespace ModelTag

// The catalogue entry of one on-device model.
struct LocalModelCard {
    // The key by which catalogues look up, merge and check for repeats; one decoded catalogue
    // holds each identifier once.
    std::string id{};
    std::string displayName{};
    // Shown in the modelInfo description; effectiveFamily prefers modelFamily when that is set.
    std::string family{};
    std::string publisher{};
    std::string repo{};
    // The first element of contentFingerprint. A new revision alone is enough for an online card
    // to be refused in place of a bundled one.
    std::string revision{};
    std::string architecture{};
    std::string quantization{};
    // Optional because a card may not state it; memoryProfile passes the empty value on.
    std::optional<std::int64_t> parameterCount{};
    std::string licenseID{};
    std::string licenseURL{};
    bool redistributable = false;
    // Stored as stated in the JSON, not summed from files by the methods here. modelInfo formats
    // it as the model's size.
    std::int64_t totalBytes = 0;
    // Order does not matter to contentFingerprint, but it does to operator==, since vectors
    // compare element by element.
    std::vector<LocalModelFile> files{};
    std::int64_t contextLength = 0;
    // Order and repeats are kept here and disappear in modelInfo, which builds a set.
    std::vector<core::Capability> capabilities{};
    double minimumDeviceMemoryGB = 0;
    std::int64_t estimatedRuntimeMemoryBytes = 0;
    std::vector<std::string> supportedTasks{};
    // The measurement behind a verified status. When it is empty, such a card is labelled "Not
    // measured", and one read from the online catalogue is lowered to experimental.
    std::optional<VerifiedRecord> verified{};
    std::optional<std::string> notes{};
    std::optional<std::string> baseURL{};
    std::optional<std::string> fallbackBaseURL{};
    // May hold tags outside the ModelTag vocabulary; ModelTag::title gives those a capitalised
    // form of their own text.
    std::vector<std::string> tags{};
    // The default agrees with fromJSON, which reads a missing status as verified.
    ModelStatus status = ModelStatus::verified;
    // ModelCatalog::decode writes an explanation here when it lowers an online card's status,
    // unless the card already has a note.
    std::optional<std::string> statusNote{};
    // Empty means the card says nothing about thinking, which is not the same as supported being
    // false.
    std::optional<ThinkingSupport> thinking{};
    // Overrides family in effectiveFamily. A present but empty text still counts as set and is
    // returned.
    std::optional<std::string> modelFamily{};
    std::optional<std::string> minimumOS{};
    std::optional<std::string> requiredRuntime{};
    std::optional<std::string> promptTemplate{};
    std::optional<std::string> tokenizer{};
    std::optional<ValidationRecord> validation{};
    std::optional<std::int64_t> maxImages{};
    std::optional<bool> supportsMultipleImages{};

    // The bytes of the ".safetensors" files.
    [[nodiscard]] std::int64_t weightsBytes() const;
    // Returns a reference into this card, so it must not be used after the card is destroyed or
    // the chosen field is changed.
    [[nodiscard]] const std::string &effectiveFamily() const;
    [[nodiscard]] bool hasTag(std::string_view tag) const;
    // Combines weightsBytes with the parameter count and context length as input for memory
    // estimates.
    [[nodiscard]] ModelMemoryProfile memoryProfile() const;
    // The caller supplies source to say where the metadata came from; the card does not keep it.
    [[nodiscard]] core::ModelInfo modelInfo(const core::MetadataSource &source) const;
    // Needs both the verified status and a record whose platform is "iOS". A record on an
    // experimental card does not count.
    [[nodiscard]] bool isVerifiedOnIPhone() const;
    // Both verification texts are views of literals or static strings, so they stay valid after
    // the card is gone.
    [[nodiscard]] std::string_view verificationLabel() const;
    [[nodiscard]] std::string_view verificationExplanation() const;
    // Throws CatalogError::invalidCard with the first rule the card breaks. Catalogue cards
    // need a SHA-256 for every file; cards drafted from the Hub may carry only a git blob
    // identifier.
    void validate(bool allowGitBlobChecksums) const;
    // The revision, then "path|size|sha256" of each file sorted by path.
    [[nodiscard]] std::vector<std::string> contentFingerprint() const;

    // Missing "tags" read as empty, a missing "status" as verified and an unknown one as
    // experimental; every other rule is validation.
    [[nodiscard]] static LocalModelCard fromJSON(const core::JSONValue &json,
                                                 const core::CodingOptions &options = {});

    // The keys match the member names. Renaming a key changes the file format for reading and for
    // ModelCatalog::encoded alike.
    static constexpr auto fields() {
        using C = LocalModelCard;
        return std::tuple{
            core::field("id", &C::id),
            core::field("displayName", &C::displayName),
            core::field("family", &C::family),
            core::field("publisher", &C::publisher),
            core::field("repo", &C::repo),
            core::field("revision", &C::revision),
            core::field("architecture", &C::architecture),
            core::field("quantization", &C::quantization),
            core::field("parameterCount", &C::parameterCount),
            core::field("licenseID", &C::licenseID),
            core::field("licenseURL", &C::licenseURL),
            core::field("redistributable", &C::redistributable),
            core::field("totalBytes", &C::totalBytes),
            core::field("files", &C::files),
            core::field("contextLength", &C::contextLength),
            core::field("capabilities", &C::capabilities),
            core::field("minimumDeviceMemoryGB", &C::minimumDeviceMemoryGB),
            core::field("estimatedRuntimeMemoryBytes", &C::estimatedRuntimeMemoryBytes),
            core::field("supportedTasks", &C::supportedTasks),
            core::field("verified", &C::verified),
            core::field("notes", &C::notes),
            core::field("baseURL", &C::baseURL),
            core::field("fallbackBaseURL", &C::fallbackBaseURL),
            core::field("tags", &C::tags),
            core::field("status", &C::status),
            core::field("statusNote", &C::statusNote),
            core::field("thinking", &C::thinking),
            core::field("modelFamily", &C::modelFamily),
            core::field("minimumOS", &C::minimumOS),
            core::field("requiredRuntime", &C::requiredRuntime),
            core::field("promptTemplate", &C::promptTemplate),
            core::field("tokenizer", &C::tokenizer),
            core::field("validation", &C::validation),
            core::field("maxImages", &C::maxImages),
            core::field("supportsMultipleImages", &C::supportsMultipleImages)};
    }
    // Covers every listed field, so two cards can have equal fingerprints and still differ, for
    // instance in notes or tags.
    friend bool operator==(const LocalModelCard &a, const LocalModelCard &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::ModelStatus> {
    using S = zorva::local::ModelStatus;
    // The JSON spellings. fromJSON writes a status back through these texts before decoding, so
    // they must agree with the words modelStatusReading accepts.
    static constexpr std::array<std::pair<S, std::string_view>, 3> cases{{
        {S::verified, "verified"},
        {S::experimental, "experimental"},
        {S::unsupported, "unsupported"},
    }};
};

// Equal values must hash alike, so hashing and operator== have to rest on the same members;
// fields() supplies them for this type and those below.
template <>
struct std::hash<zorva::local::LocalModelFile>
    : zorva::core::FieldHash<zorva::local::LocalModelFile> {};
template <>
struct std::hash<zorva::local::VerifiedRecord>
    : zorva::core::FieldHash<zorva::local::VerifiedRecord> {};
template <>
struct std::hash<zorva::local::ValidationRecord>
    : zorva::core::FieldHash<zorva::local::ValidationRecord> {};
template <>
struct std::hash<zorva::local::ThinkingSupport>
    : zorva::core::FieldHash<zorva::local::ThinkingSupport> {};
// Hashing a card takes in its nested files and records, which is why their hashes are declared
// above it.
template <>
struct std::hash<zorva::local::LocalModelCard>
    : zorva::core::FieldHash<zorva::local::LocalModelCard> {};
