/*
 * Turns a prompt and its contenders into one estimate row each, then sums and counts those rows.
 * The prompt's tokens are estimated once and shared, while the request plan, the price and the
 * availability are worked out per contender. The totals read nothing but the finished rows, so
 * they need no library.
 */
#include "ZorvaUI/Arena/ArenaPreflight.hpp"

#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Arena/ArenaBudget.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <algorithm>

namespace zorva::ui {

using Basis = core::CostEstimate::Basis;

ArenaPreflight ArenaPreflight::make(const std::string &prompt, const std::string &system,
                                    const core::GenerationParameters &parameters,
                                    const std::vector<core::ModelRef> &competitors,
                                    const ModelLibrary &library) {
    ArenaPreflight preflight;
    if (competitors.empty()) {
        return preflight;
    }
    // Instructions made of whitespace alone count as none and add 0 tokens.
    const auto trimmed = core::text::trimmed(system);
    const std::int64_t inputTokens =
        (trimmed.empty() ? 0 : core::TokenEstimator::estimate(trimmed)) +
        core::TokenEstimator::estimate(core::PromptMessage::user(prompt));
    preflight.rows.reserve(competitors.size());
    for (const auto &ref : competitors) {
        Row row{.ref = ref, .info = info(library, ref)};
        auto sized = arenaRequestPlan(prompt, system, parameters, ref, row.info);
        row.notes = std::move(sized.notes);
        row.inputTokens = inputTokens;
        row.outputCap = sized.outputLimit;
        row.fits = sized.plan.fits;
        // A contender without library info is estimated with no pricing and still gets its row, so
        // the rows match the contenders in number and order.
        row.estimate = core::UsageAccounting::preflight(
            inputTokens, row.outputCap, row.info ? row.info->pricing : std::nullopt, ref.provider);
        row.unavailable = availability(library, ref);
        preflight.rows.push_back(std::move(row));
    }
    return preflight;
}

double ArenaPreflight::knownUpperBoundUSD() const {
    double total = 0;
    for (const auto &row : rows) {
        // The basis alone does not promise an amount, so both are tested before the dereference.
        // Amounts of 0.02 and 0.03 beside an unavailable row give 0.05.
        if (row.estimate.basis == Basis::estimatedFromText && row.estimate.amountUSD) {
            total += *row.estimate.amountUSD;
        }
    }
    return total;
}

std::int64_t ArenaPreflight::pricedCount() const {
    // Goes by the basis alone, so a row without an amount counts here but adds nothing to the sum.
    return std::count_if(rows.begin(), rows.end(), [](const Row &row) {
        return row.estimate.basis == Basis::estimatedFromText;
    });
}

std::int64_t ArenaPreflight::unknownCount() const {
    return std::count_if(rows.begin(), rows.end(),
                         [](const Row &row) { return row.estimate.basis == Basis::unavailable; });
}

} // namespace zorva::ui
