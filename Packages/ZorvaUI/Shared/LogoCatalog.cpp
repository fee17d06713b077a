/*
 * Finds logos through constant tables: one lists the marks, the others map provider kinds and
 * publisher keys to assets in it. The overloads for a model or a reference choose by provider kind
 * between the provider's own mark and a search for the publisher. That search tries the vendor,
 * then the identifier's first part, then the model name, and takes the first table row that
 * matches. Since row order decides ties, moving a row can change which logo a model gets.
 */
#include "ZorvaUI/Shared/LogoCatalog.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace zorva::ui {
namespace {

struct MarkRow {
    std::string_view asset;
    std::string_view name;
};

// Every logo, once. The tables below name them by asset.
constexpr MarkRow marks[] = {
    {"openai", "OpenAI"},
    {"anthropic", "Anthropic"},
    {"google-color", "Google"},
    {"xai", "xAI"},
    {"mistral-color", "Mistral AI"},
    {"deepseek-color", "DeepSeek"},
    {"moonshot", "Moonshot AI"},
    {"cerebras-color", "Cerebras"},
    {"deepinfra", "DeepInfra"},
    {"openrouter", "OpenRouter"},
    {"meta-color", "Meta"},
    {"qwen-color", "Qwen"},
    {"microsoft-color", "Microsoft"},
    {"cohere-color", "Cohere"},
    {"perplexity-color", "Perplexity"},
    {"nvidia-color", "NVIDIA"},
    {"amazon-color", "Amazon"},
    {"huggingface-color", "Hugging Face"},
    {"minimax-color", "MiniMax"},
    {"baidu-color", "Baidu"},
    {"bytedance-color", "ByteDance"},
    {"tencent-color", "Tencent"},
    {"zai", "Z.ai"},
    {"ai21", "AI21"},
    {"inflection", "Inflection"},
    {"liquid", "Liquid AI"},
    {"nousresearch", "Nous Research"},
    {"ibm", "IBM"},
    {"fireworks-color", "Fireworks"},
    {"upstage-color", "Upstage"},
    {"stepfun-color", "StepFun"},
    {"arcee-color", "Arcee"},
    {"inception", "Inception"},
};

struct ProviderRow {
    core::ProviderKind kind;
    std::string_view asset;
};

// The direct providers' own marks; the kinds not listed have none.
constexpr ProviderRow providerMarks[] = {
    {core::ProviderKind::openAI, "openai"},
    {core::ProviderKind::anthropic, "anthropic"},
    {core::ProviderKind::google, "google-color"},
    {core::ProviderKind::xAI, "xai"},
    {core::ProviderKind::mistral, "mistral-color"},
    {core::ProviderKind::deepSeek, "deepseek-color"},
    {core::ProviderKind::moonshot, "moonshot"},
    {core::ProviderKind::cerebras, "cerebras-color"},
    {core::ProviderKind::deepInfra, "deepinfra"},
    {core::ProviderKind::openRouter, "openrouter"},
};

// One publisher: a match on one of its keys is enough. Keys are compared with lower-cased text, so
// a capital letter in a key would never match.
struct VendorRow {
    // Lower-case keys, space-separated, tried in order.
    std::string_view keys;
    std::string_view asset;
};

// The publishers, tried in this order: an earlier row wins.
constexpr VendorRow vendors[] = {
    {"openai gpt- o1 o3 o4", "openai"},
    {"anthropic claude", "anthropic"},
    {"google gemini gemma", "google-color"},
    {"x-ai xai grok", "xai"},
    {"meta llama", "meta-color"},
    {"mistral mixtral codestral ministral pixtral", "mistral-color"},
    {"qwen alibaba", "qwen-color"},
    {"deepseek", "deepseek-color"},
    {"microsoft phi-", "microsoft-color"},
    {"cohere command-", "cohere-color"},
    {"perplexity sonar", "perplexity-color"},
    {"nvidia nemotron", "nvidia-color"},
    {"amazon nova-", "amazon-color"},
    {"huggingface smollm", "huggingface-color"},
    {"moonshot kimi", "moonshot"},
    {"minimax", "minimax-color"},
    {"baidu ernie", "baidu-color"},
    {"bytedance doubao", "bytedance-color"},
    {"tencent hunyuan", "tencent-color"},
    {"z-ai zai glm", "zai"},
    {"ai21 jamba", "ai21"},
    {"inflection", "inflection"},
    {"liquid lfm", "liquid"},
    {"nousresearch hermes", "nousresearch"},
    {"ibm granite", "ibm"},
    {"fireworks", "fireworks-color"},
    {"upstage solar", "upstage-color"},
    {"stepfun", "stepfun-color"},
    {"arcee", "arcee-color"},
    {"inception mercury", "inception"},
};

// Whether the list of marks has this asset; it serves the compile-time checks below.
constexpr bool known(std::string_view asset) {
    return std::ranges::any_of(marks, [asset](const MarkRow &m) { return m.asset == asset; });
}
// markOf uses its search result without checking it, so an asset misspelt in either table has to
// stop the build here.
static_assert(std::ranges::all_of(providerMarks,
                                  [](const ProviderRow &r) { return known(r.asset); }));
static_assert(std::ranges::all_of(vendors, [](const VendorRow &r) { return known(r.asset); }));

// Built at compile time from the marks, in their order, so a new mark appears in assets() without
// a second list to keep.
constexpr auto assetNames = [] {
    std::array<std::string_view, std::size(marks)> names{};
    std::ranges::transform(marks, names.begin(), &MarkRow::asset);
    return names;
}();

// The asset must be one of the marks. The name's ending sets the template flag: "xai" gives true,
// "google-color" gives false.
LogoCatalog::Mark markOf(std::string_view asset) {
    const auto *row = std::ranges::find(marks, asset, &MarkRow::asset);
    return {std::string(row->asset), !LogoCatalog::isColorAsset(row->asset),
            std::string(row->name)};
}

// Calls `visit` with each key of a row until it returns true; true when one did.
template <class Visit>
bool anyKey(std::string_view keys, Visit visit) {
    while (!keys.empty()) {
        const std::size_t space = keys.find(' ');
        if (visit(keys.substr(0, space))) {
            return true;
        }
        // Steps past the key and its space. The last key has no space after it, so the rest
        // becomes empty and the loop ends; "google gemini gemma" yields three keys.
        keys = space == std::string_view::npos ? std::string_view() : keys.substr(space + 1);
    }
    return false;
}

// The mark of the first row with a matching key, or nothing. The test is passed in because
// publishers and model names are matched by different rules.
template <class Matches>
std::optional<LogoCatalog::Mark> firstVendor(Matches matches) {
    for (const VendorRow &row : vendors) {
        if (anyKey(row.keys, matches)) {
            return markOf(row.asset);
        }
    }
    return std::nullopt;
}

// The non-empty "/"-separated parts of an identifier.
std::vector<std::string_view> components(std::string_view id) {
    std::vector<std::string_view> parts;
    while (!id.empty()) {
        const std::size_t slash = id.find('/');
        // A slash at position 0 marks an empty part, from a leading or doubled slash, which is
        // dropped: "/a//b" gives "a" and "b".
        if (slash != 0) {
            parts.push_back(id.substr(0, slash));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        id.remove_prefix(slash + 1);
    }
    return parts;
}

// Looser than a plain prefix test: the key may also stand inside the name if a dash touches it on
// at least one side. "codellama-7b" matches "llama" by the dash after it, while "tinyllama" does
// not match.
bool nameMatches(std::string_view name, std::string_view key) {
    if (name.starts_with(key)) {
        return true;
    }
    // Goes on past an occurrence without a dash, since a later one may have it: in "proto1b-o1"
    // the key "o1" fails at 4 and matches at 8.
    for (std::size_t at = name.find(key); at != std::string_view::npos;
         at = name.find(key, at + 1)) {
        const bool dashBefore = at > 0 && name[at - 1] == '-';
        const bool dashAfter = at + key.size() < name.size() && name[at + key.size()] == '-';
        if (dashBefore || dashAfter) {
            return true;
        }
    }
    return false;
}

} // namespace

// A kind missing from the table has no mark, which is how custom endpoints and on-device models
// end up without one.
std::optional<LogoCatalog::Mark> LogoCatalog::mark(core::ProviderKind provider) {
    const auto *row = std::ranges::find(providerMarks, provider, &ProviderRow::kind);
    if (row == std::end(providerMarks)) {
        return std::nullopt;
    }
    return markOf(row->asset);
}

// With no vendor, "meta-llama/Llama-3.1-8B" is settled by its first part, which starts with
// "meta". With "acme/deepseek-r1-distill-llama-70b" the first part matches nothing, so the name
// decides: "llama" after a dash gives Meta, because that row stands before DeepSeek's.
std::optional<LogoCatalog::Mark> LogoCatalog::mark(const std::optional<std::string> &vendor,
                                                   std::string_view modelID) {
    const std::vector<std::string_view> parts = components(modelID);
    std::vector<std::string> candidates;
    if (vendor) {
        candidates.push_back(core::text::lowercased(*vendor));
    }
    // Without a slash the first part is the model name itself, which is left to the looser match
    // at the end.
    if (modelID.find('/') != std::string_view::npos && !parts.empty()) {
        candidates.push_back(core::text::lowercased(parts.front()));
    }
    // Each candidate goes through the whole table before the next is tried, so a vendor that
    // matches outranks the identifier, whatever the row order.
    for (const std::string &candidate : candidates) {
        if (auto found = firstVendor([&](std::string_view key) {
                return std::string_view(candidate).starts_with(key);
            })) {
            return found;
        }
    }
    // An identifier that is empty or made of slashes alone has no parts and is used as it stands.
    const std::string name = core::text::lowercased(parts.empty() ? modelID : parts.back());
    return firstVendor([&](std::string_view key) { return nameMatches(name, key); });
}

std::optional<LogoCatalog::Mark> LogoCatalog::mark(const core::ModelInfo &model) {
    using core::ProviderKind;
    switch (model.ref.provider) {
    case ProviderKind::cerebras:
    case ProviderKind::deepInfra:
    case ProviderKind::openRouter:
    case ProviderKind::custom:
    case ProviderKind::mlx:
        if (auto found = mark(model.vendor, model.ref.modelID)) {
            return found;
        }
        // No publisher was recognised. Cerebras, DeepInfra and OpenRouter fall back to their own
        // logos; custom and mlx have no row in the provider table and get nothing.
        return mark(model.ref.provider);
    case ProviderKind::appleFoundation:
        return std::nullopt;
    default:
        return mark(model.ref.provider);
    }
}

// Differs from the overload for a described model in two kinds: Cerebras and DeepInfra show their
// own mark here even when the vendor or identifier names a publisher.
std::optional<LogoCatalog::Mark> LogoCatalog::mark(const core::ModelRef &ref,
                                                   const std::optional<std::string> &vendor) {
    using core::ProviderKind;
    switch (ref.provider) {
    case ProviderKind::openRouter:
    case ProviderKind::custom:
    case ProviderKind::mlx:
        if (auto found = mark(vendor, ref.modelID)) {
            return found;
        }
        return mark(ref.provider);
    case ProviderKind::appleFoundation:
        return std::nullopt;
    default:
        return mark(ref.provider);
    }
}

std::span<const std::string_view> LogoCatalog::assets() {
    // The span views a constant array, so it stays valid for the whole run.
    return assetNames;
}

} // namespace zorva::ui
