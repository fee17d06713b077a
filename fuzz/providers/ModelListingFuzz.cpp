// A vendor's model list of any shape, read with the shared listing rules: summaries are the
// start of the description and at most summaryLimit characters long; listed texts come from
// the array's texts.
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using zorva::core::JSONValue;
namespace ModelListing = zorva::providers::ModelListing;
namespace text = zorva::core::text;

namespace {

// Parses the input as JSON and reads it twice over: each entry of its "data" and "models" arrays
// as a model, then the document itself as one. For every model the listing helpers are called on
// the members they may meet. Summaries and text lists are checked against the JSON they came from,
// while the other results are dropped, since those calls only have to return without failing.
void readModel(const JSONValue &model) {
    const auto *description = model["description"];
    if (const auto summary = ModelListing::summary(description)) {
        // Relies on a summary being given only for a description that is a string, as
        // stringValue() is dereferenced here.
        if (text::characterCount(*summary) > ModelListing::summaryLimit ||
            !description->stringValue()->starts_with(*summary)) {
            __builtin_trap();
        }
    }
    constexpr std::array<std::string_view, 6> numbers{"context_length",  "context_window",
                                                      "max_tokens",      "created",
                                                      "inputTokenLimit", "max_completion_tokens"};
    for (const auto key : numbers) {
        (void)ModelListing::integer(&model, key);
    }
    (void)ModelListing::isTrue(&model, "active");
    if (const auto id = ModelListing::text(&model, "id")) {
        (void)ModelListing::listed(zorva::core::ProviderKind::openAI, *id, zorva::core::now());
    }
    if (const auto *pricing = model["pricing"]) {
        for (const auto key : {"prompt", "completion", "input", "output"}) {
            if (const auto *price = (*pricing)[key]) {
                // A price of 0.000002 reaches the rounding as about 2.
                if (const auto dollars = price->doubleValue()) {
                    (void)ModelListing::roundedPrice(*dollars * 1'000'000);
                }
            }
        }
    }
    for (const auto key : {"supported_parameters", "input_modalities", "modalities"}) {
        if (const auto found = ModelListing::texts(&model, key)) {
            const auto *array = model[key]->arrayValue();
            // Fewer texts than array entries is fine, more is not.
            if (found->size() > array->size()) {
                __builtin_trap();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto document =
        JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    // Input that does not parse ends the run before any helper is called.
    if (!document) {
        return 0;
    }
    std::size_t count = 0;
    for (const auto key : {"data", "models"}) {
        // A missing member and one that is not an array are both passed over.
        if (const auto *list = (*document)[key]; list != nullptr && list->arrayValue() != nullptr) {
            for (const auto &model : *list->arrayValue()) {
                readModel(model);
                ++count;
            }
        }
    }
    // Lets an input that is just one model object reach the same checks without a list around it.
    // It is not added to count, which covers list entries only.
    readModel(*document);
    (void)ModelListing::accepted(count, " models.");
    return 0;
}
