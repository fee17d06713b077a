/*
 * Turns a search query into a request to the Hub's model listing, and the reply into filtered
 * results. The query is checked first, so bad input throws before a request goes out. Each element
 * of the one page fetched is then converted, given a verdict and tested against the quantization
 * and size filters. Those filters run on the reply rather than on the Hub, so fewer results than
 * the requested limit can come back. An element without a usable repository name is skipped and
 * does not fail the search, and an unsupported verdict does not remove a result.
 */
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/HubDiscovery/HubPatterns.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace zorva::local {
namespace {

// Counts UTF-8 bytes, not characters, for both the search text and the author: 96 ASCII letters
// fit, but only 32 characters of three bytes each.
constexpr std::size_t maxSearchBytes = 96;

bool holdsLineBreak(std::string_view text) {
    if (text.find_first_of("\n\v\f\r") != std::string_view::npos) {
        return true;
    }
    // These breaks take several bytes in UTF-8, so each is searched for as a whole sequence.
    // Adding them to the set above would match their single bytes inside unrelated characters:
    // U+2028 starts with the byte E2, and so does the curly quote U+201C.
    for (const std::string_view mark : {"\u0085", "\u2028", "\u2029"}) {
        if (text.find(mark) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Accepts letters and digits of any script plus "-", "_" and ".", so a slash or a space is
// refused. The size test comes first, which also keeps the narrowing to 32 bits below lossless.
bool isPublisherName(std::string_view author) {
    if (author.empty() || author.size() > maxSearchBytes) {
        return false;
    }
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(author.size());
    while (at < length) {
        UChar32 c = 0;
        // Moves `at` past one whole character and sets `c` negative on ill-formed UTF-8, which the
        // next test refuses.
        U8_NEXT(author.data(), at, length, c);
        if (c < 0 || !(u_isalnum(c) || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

// A null parent gives null, so callers can pass a nested object that may be absent without
// checking it first.
const std::string *stringMember(const core::JSONValue *json, std::string_view key) {
    const core::JSONValue *member = json ? (*json)[key] : nullptr;
    return member ? member->stringValue() : nullptr;
}

// Copies the text, so the result does not depend on the parsed page staying alive.
std::optional<std::string> optionalString(const core::JSONValue *json, std::string_view key) {
    const std::string *text = stringMember(json, key);
    return text ? std::optional(*text) : std::nullopt;
}

std::optional<std::int64_t> intMember(const core::JSONValue *json, std::string_view key) {
    const core::JSONValue *member = json ? (*json)[key] : nullptr;
    return member ? member->intValue() : std::nullopt;
}

bool containsText(const std::vector<std::string> &texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// b × parameters × 0.125, truncated; an estimate beyond the 64-bit range stops at its end.
std::int64_t estimatedSize(std::int64_t parameters, std::optional<std::int64_t> bits) {
    // Known bits get half a bit added per parameter, and unknown bits count as 16. For
    // 7,000,000,000 parameters, 4 bits give 4.5 × 7,000,000,000 × 0.125 = 3,937,500,000 bytes, and
    // unknown bits give 14,000,000,000.
    const double b = bits ? static_cast<double>(*bits) + 0.5 : 16.0;
    const double bytes = b * static_cast<double>(parameters) * 0.125;
    constexpr double limit = 9223372036854775807.0; // 2^63
    // Casting a double outside the 64-bit range is undefined, so both ends are tested before the
    // cast. The test is `>=` because 2^63 itself is already one too large.
    if (bytes >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (bytes <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(bytes);
}

} // namespace

// Either a text or an author is enough, so an author alone lists that publisher's models. The text
// is trimmed before it is measured, while the author is checked exactly as given.
core::URL HubDiscovery::searchURL(const HubSearchQuery &query) const {
    const std::string_view text = core::text::trimmed(query.text);
    if (text.size() > maxSearchBytes || holdsLineBreak(text)) {
        throw HubError::invalidQuery("The search text is too long.");
    }
    if (query.author && !isPublisherName(*query.author)) {
        throw HubError::invalidQuery("\u201c" + *query.author + "\u201d is not a publisher name.");
    }
    if (text.empty() && !query.author) {
        throw HubError::invalidQuery("Enter a model name to search for.");
    }
    std::vector<std::pair<std::string, std::string>> items;
    if (!text.empty()) {
        items.emplace_back("search", std::string(text));
    }
    if (query.author) {
        items.emplace_back("author", *query.author);
    }
    // An empty task counts as no task, so no blank filter is sent.
    if (query.pipelineTask && !query.pipelineTask->empty()) {
        items.emplace_back("pipeline_tag", *query.pipelineTask);
    }
    items.emplace_back("sort", std::string(core::rawValue(query.sort)));
    items.emplace_back("direction", "-1");
    // Out-of-range limits are pulled in rather than refused: 0 becomes 1 and 200 becomes 50.
    items.emplace_back("limit",
                       core::numbers::decimal(std::clamp<std::int64_t>(query.limit, 1, 50)));
    // These are the members `searchResult` reads besides the repository name, so a new member read
    // there belongs in this list too.
    for (const std::string_view expand :
         {"safetensors", "config", "pipeline_tag", "tags", "gated", "downloads", "likes",
          "lastModified", "library_name", "sha"}) {
        items.emplace_back("expand[]", std::string(expand));
    }
    const core::URL address =
        endpoint.appendingPathComponent("api/models").appendingQueryItems(items);
    // Parses the finished text again, so an address that cannot be read back is reported as a bad
    // query instead of failing in the request.
    if (!core::URL::parse(address.string())) {
        throw HubError::invalidQuery("The search could not be expressed as a URL.");
    }
    return address;
}

// Results keep the order of the reply. A reply that is not a list throws, while an empty list
// gives an empty vector.
std::vector<HubSearchResult> HubDiscovery::search(const HubSearchQuery &query,
                                                  const std::stop_token &stop) const {
    const Page page = getPage(searchURL(query), std::nullopt, stop);
    const core::JSONValue::Array *items = page.json.arrayValue();
    if (!items) {
        throw HubError::malformed("the search did not return a list");
    }
    std::vector<HubSearchResult> results;
    for (const core::JSONValue &item : *items) {
        std::optional<HubSearchResult> result = searchResult(item);
        if (!result) {
            continue;
        }
        result->preliminary = preliminaryVerdict(*result);
        // Compares two optionals: when the filter is set, a result with unknown bits differs from
        // it and is dropped.
        if (query.quantizationBits && result->quantizationBits != query.quantizationBits) {
            continue;
        }
        // Unlike the bits filter, an unknown size passes. Both bounds are inclusive, so an
        // estimate equal to `maxBytes` or `minBytes` stays.
        if (result->estimatedBytes &&
            ((query.maxBytes && *result->estimatedBytes > *query.maxBytes) ||
             (query.minBytes && *result->estimatedBytes < *query.minBytes))) {
            continue;
        }
        results.push_back(std::move(*result));
    }
    return results;
}

std::optional<HubSearchResult> HubDiscovery::searchResult(const core::JSONValue &item) {
    const std::string *repo = stringMember(&item, "id");
    if (!repo) {
        // Used only when "id" is missing or is not a string.
        repo = stringMember(&item, "modelId");
    }
    // The name check guarantees exactly one slash, which the split below relies on: "org/model"
    // gives author "org" and name "model".
    if (!repo || !isRepositoryName(*repo)) {
        return std::nullopt;
    }
    HubSearchResult result;
    result.repo = *repo;
    const auto slash = repo->find('/');
    result.author = repo->substr(0, slash);
    result.name = repo->substr(slash + 1);
    if (const core::JSONValue *tags = item["tags"]; tags && tags->arrayValue()) {
        for (const core::JSONValue &tag : *tags->arrayValue()) {
            if (const std::string *text = tag.stringValue()) {
                result.tags.push_back(*text);
            }
        }
    }
    const core::JSONValue *config = item["config"];
    // Needs the tags and the name filled in above, and must itself run before the size estimate,
    // which uses its result.
    result.quantizationBits = quantizationBits(config, result.tags, result.name);
    result.safetensorsParameters = intMember(item["safetensors"], "total");
    result.revision = optionalString(&item, "sha");
    result.pipelineTag = optionalString(&item, "pipeline_tag");
    result.libraryName = optionalString(&item, "library_name");
    result.downloads = intMember(&item, "downloads");
    result.likes = intMember(&item, "likes");
    result.lastModified = optionalString(&item, "lastModified");
    result.isGated = isGated(item["gated"]);
    result.modelType = optionalString(config, "model_type");
    // Without a parameter count there is no estimate, and the size filters in `search` then let
    // the result through.
    if (result.safetensorsParameters) {
        result.estimatedBytes =
            estimatedSize(*result.safetensorsParameters, result.quantizationBits);
    }
    // No file list is at hand here, so only the config can show a template.
    result.hasChatTemplate = hasChatTemplate(config, {});
    return result;
}

// The first check that fails supplies the reason shown, so the order of the checks decides the
// message. The model type test must also stay ahead of the code that dereferences it.
HubCompatibility HubDiscovery::preliminaryVerdict(const HubSearchResult &result) const {
    if (result.isGated) {
        return HubCompatibility::unsupported(
            "This repository is gated: its publisher requires an account and an accepted "
            "agreement. Zorva uses no Hugging Face account.");
    }
    if (containsText(result.tags, "custom_code")) {
        return HubCompatibility::unsupported(
            "This model needs custom code, which Zorva never executes.");
    }
    if (!result.modelType) {
        return HubCompatibility::unsupported(
            "The Hub does not list this repository's architecture; open it to check.");
    }
    // Vision is required only when the task is a vision task and the runtime has a vision form of
    // this architecture. Otherwise the model is judged without vision.
    const bool needsVision = result.pipelineTag &&
                             std::find(visionTasks.begin(), visionTasks.end(),
                                       *result.pipelineTag) != visionTasks.end() &&
                             runtimeSupport.visionArchitectures.contains(*result.modelType);
    if (const auto reason = runtimeSupport.verdict(*result.modelType, needsVision).reason()) {
        return HubCompatibility::unsupported(*reason);
    }
    // Either mark is enough. An absent library name compares unequal to "mlx", so the tags then
    // decide.
    if (result.libraryName != "mlx" && !containsText(result.tags, "mlx")) {
        return HubCompatibility::unsupported(
            "This repository is not an MLX conversion (it holds weights for another framework).");
    }
    return HubCompatibility::supported(needsVision,
                                       {"Preliminary: based on the search listing only."});
}

// Accepts ASCII only, at most 200 bytes, with exactly one slash. "org/model-4bit" passes;
// "org/a/b", "org/.x" and "org/a..b" do not.
bool HubDiscovery::isRepositoryName(std::string_view text) {
    if (text.size() > 200 || text.find("..") != std::string_view::npos ||
        std::count(text.begin(), text.end(), '/') != 1) {
        return false;
    }
    const auto slash = text.find('/');
    for (const std::string_view piece : {text.substr(0, slash), text.substr(slash + 1)}) {
        if (piece.empty() || piece.front() == '.') {
            return false;
        }
        for (const char c : piece) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

// Sources are tried in the order config, tags, name, and the first value from 1 to 16 wins.
// Nothing usable gives an empty result.
std::optional<std::int64_t> HubDiscovery::quantizationBits(const core::JSONValue *config,
                                                           const std::vector<std::string> &tags,
                                                           std::string_view name) {
    if (config) {
        const core::JSONValue *quantization = (*config)["quantization"];
        const core::JSONValue *bits = quantization ? (*quantization)["bits"] : nullptr;
        // The second object is consulted only when the first has no "bits" member at all, not when
        // its value is unusable.
        if (!bits) {
            const core::JSONValue *qconfig = (*config)["quantization_config"];
            bits = qconfig ? (*qconfig)["bits"] : nullptr;
        }
        if (bits) {
            // An unusable value does not end the search: a config value of 32 is passed over and
            // the tags are tried next.
            if (const auto value = bits->intValue(); value && *value >= 1 && *value <= 16) {
                return value;
            }
        }
    }
    const auto fromText = [](std::string_view text) -> std::optional<std::int64_t> {
        const auto digits = hubpatterns::firstCapture(hubpatterns::Pattern::quantizationBits,
                                                      core::text::lowercased(text));
        if (!digits || !core::text::isASCII(*digits)) {
            return std::nullopt;
        }
        const auto value = core::numbers::parseInt(*digits);
        return value && *value >= 1 && *value <= 16 ? value : std::nullopt;
    };
    for (const std::string &tag : tags) {
        if (const auto value = fromText(tag)) {
            return value;
        }
    }
    return fromText(name);
}

bool HubDiscovery::hasChatTemplate(const core::JSONValue *config,
                                   const std::vector<std::string> &files) {
    if (config) {
        const auto present = [&](std::string_view holder) {
            const core::JSONValue *inner = (*config)[holder];
            const core::JSONValue *value = inner ? (*inner)["chat_template"] : nullptr;
            // A JSON null counts as no template; a value of another kind counts as one, whatever
            // its type.
            return value && !value->isNull();
        };
        if (present("tokenizer_config")) {
            return true;
        }
        if (const std::string *jinja = stringMember(config, "chat_template_jinja");
            jinja && !jinja->empty()) {
            return true;
        }
        if (present("processor_config")) {
            return true;
        }
    }
    // Whole paths are compared, so a template file inside a subfolder does not count.
    return containsText(files, "chat_template.jinja") || containsText(files, "chat_template.json");
}

} // namespace zorva::local
