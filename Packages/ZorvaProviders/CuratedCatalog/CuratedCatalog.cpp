/*
 * Looks up a model in per-provider tables and describes it with its capabilities, any known
 * prices, and the page and date they were taken from. The info function picks the table by
 * provider, finds the row and builds a ModelInfo from it; an unlisted model or a provider without
 * a case gives nullopt. OpenAI and Anthropic identifiers may carry a date suffix, while the other
 * providers need an exact match.
 */
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"

#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalogPages.hpp"

#include <algorithm>

namespace zorva::providers::CuratedCatalog {
namespace {

// Empty text counts as digits too, so callers must check the length themselves.
bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Eight digits, or YYYY-MM-DD.
bool isDateSuffix(std::string_view rest) {
    // Only the shape is checked, not the calendar: 20259999 passes.
    if (rest.size() == 8) {
        return isDigits(rest);
    }
    return rest.size() == 10 && rest[4] == '-' && rest[7] == '-' && isDigits(rest.substr(0, 4)) &&
           isDigits(rest.substr(5, 2)) && isDigits(rest.substr(8, 2));
}

// The first pass covers the whole table before suffixes are tried, so an exact row wins over a
// dated match wherever it stands. The result is a copy of the row.
template <class Row>
std::optional<Row> lookup(std::string_view modelID, const std::vector<Row> &table) {
    for (const auto &row : table) {
        if (row.id == modelID) {
            return row;
        }
    }
    const Row *best = nullptr;
    std::size_t bestLength = 0;
    for (const auto &row : table) {
        // For a row "m-1", the request "m-1-20250101" leaves "20250101" and matches, while
        // "m-1-mini" and "m-10-20250101" do not. The length test must come first: it keeps the
        // index of the dash inside the text.
        if (modelID.size() <= row.id.size() + 1 || !modelID.starts_with(row.id) ||
            modelID[row.id.size()] != '-' || !isDateSuffix(modelID.substr(row.id.size() + 1))) {
            continue;
        }
        const auto length = core::text::characterCount(row.id);
        // The strict comparison keeps the earlier of two rows of equal length.
        if (best == nullptr || length > bestLength) {
            best = &row;
            bestLength = length;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

template <class Row>
std::optional<Row> exact(std::string_view modelID, const std::vector<Row> &table) {
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Row &row) { return row.id == modelID; });
    if (found == table.end()) {
        return std::nullopt;
    }
    return *found;
}

// Leaves the fourth value, the cache write price, empty; a caller that has one sets it afterwards.
core::Pricing pricedRow(double input, double output, double cachedInput, std::string_view asOf,
                        std::string_view page) {
    return core::Pricing{
        input, output, cachedInput, std::nullopt, std::string(asOf), std::string(page)};
}

// The values are positional, so their order must follow ModelInfo. Context length and output limit
// start empty here, and info fills them in for OpenAI and Anthropic.
core::ModelInfo describe(const core::ModelRef &ref, std::string displayName,
                         Capabilities capabilities, std::string_view asOf, std::string_view page,
                         std::optional<core::Pricing> pricing, std::string vendor) {
    return core::ModelInfo{
        ref,
        std::move(displayName),
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::move(capabilities),
        core::MetadataSource::documentation(std::string(asOf), std::string(page)),
        std::move(pricing),
        std::nullopt,
        std::move(vendor),
        std::nullopt};
}

} // namespace

std::optional<OpenAIEntry> openAI(std::string_view modelID) {
    return lookup(modelID, openAITable());
}

std::optional<AnthropicEntry> anthropic(std::string_view modelID) {
    return lookup(modelID, anthropicTable());
}

std::optional<GeminiEntry> gemini(std::string_view modelID) {
    return exact(modelID, geminiTable());
}

std::optional<DeepSeekEntry> deepSeek(std::string_view modelID) {
    return exact(modelID, deepSeekTable());
}

core::Pricing pricing(const AnthropicEntry &entry) {
    auto result =
        pricedRow(entry.input, entry.output, entry.cacheRead, verifiedOn, pages::anthropicPricing);
    result.cacheWritePerMTok = entry.cacheWrite;
    return result;
}

core::Pricing pricing(const GeminiEntry &entry) {
    return pricedRow(entry.input, entry.output, entry.cachedInput, verifiedOn,
                     pages::geminiPricing);
}

// Uses the same later date that info gives as the source date for this provider; the two should
// change together.
core::Pricing pricing(const DeepSeekEntry &entry) {
    return pricedRow(entry.input, entry.output, entry.cachedInput, verifiedOnLater,
                     pages::deepSeekPricing);
}

std::optional<core::ModelInfo> info(const core::ModelRef &ref) {
    using core::ProviderKind;
    const std::string &id = ref.modelID;
    switch (ref.provider) {
    case ProviderKind::openAI: {
        const auto row = openAI(id);
        if (!row) {
            return std::nullopt;
        }
        // Built directly instead of through pricedRow, since the row brings its own cache write
        // price.
        const core::Pricing prices{row->input,
                                   row->output,
                                   row->cachedInput,
                                   row->cacheWrite,
                                   std::string(verifiedOn),
                                   std::string(pages::openAIPricing)};
        // A dated request shows its own identifier as the name, and only an exact match gets the
        // row's display name. The models page is cited when the row has a context length,
        // otherwise the pricing page.
        auto described = describe(
            ref, id == row->id ? row->displayName : id, row->capabilities, verifiedOn,
            row->contextLength ? pages::openAIModels : pages::openAIPricing, prices, "openai");
        described.contextLength = row->contextLength;
        described.maxOutputTokens = row->maxOutputTokens;
        return described;
    }
    case ProviderKind::anthropic: {
        const auto row = anthropic(id);
        if (!row) {
            return std::nullopt;
        }
        // Here a dated request still shows the row's display name, and all rows share one set of
        // capabilities.
        auto described = describe(ref, row->displayName, anthropicCapabilities(), verifiedOn,
                                  pages::anthropicPricing, pricing(*row), "anthropic");
        described.contextLength = row->contextLength;
        described.maxOutputTokens = row->maxOutputTokens;
        return described;
    }
    case ProviderKind::google: {
        const auto row = gemini(id);
        if (!row) {
            return std::nullopt;
        }
        // The identifier doubles as the display name, and the token limits stay empty.
        return describe(ref, id, row->capabilities, verifiedOn, pages::geminiPricing, pricing(*row),
                        "google");
    }
    case ProviderKind::deepSeek: {
        const auto row = deepSeek(id);
        if (!row) {
            return std::nullopt;
        }
        return describe(ref, id, row->capabilities, verifiedOnLater, pages::deepSeekPricing,
                        pricing(*row), "deepseek");
    }
    case ProviderKind::moonshot:
        // Membership in a set is all that is known here, so the description carries no prices and
        // the same two capabilities for each listed model.
        if (!moonshotToolModels().contains(id)) {
            return std::nullopt;
        }
        return describe(ref, id, {core::Capability::text, core::Capability::tools}, verifiedOnLater,
                        pages::moonshotChatAPI, std::nullopt, "moonshot");
    // A new provider kind ends up here and yields nothing until it gets a case of its own.
    default:
        return std::nullopt;
    }
}

} // namespace zorva::providers::CuratedCatalog
