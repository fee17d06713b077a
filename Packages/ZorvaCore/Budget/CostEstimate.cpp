/*
 * Turns a cost into the short text shown for an answer. The basis is checked before the amount, so
 * an on-device cost never shows a number.
 */
#include "ZorvaCore/Budget/CostEstimate.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <fmt/format.h>

namespace zorva::core {

std::string CostEstimate::label() const {
    if (basis == Basis::onDevice) {
        return "On device";
    }
    if (basis == Basis::unavailable || !amountUSD) {
        return "Cost unavailable";
    }
    std::string text = basis == Basis::reportedByProvider ? "" : "\u2248 ";
    text += format(*amountUSD);
    return text;
}

std::string CostEstimate::format(double amountUSD) {
    // Zero must be handled before the next test, which it would also pass.
    if (amountUSD == 0) {
        return "$0";
    }
    if (amountUSD < 0.0001) {
        return "< $0.0001";
    }
    // For example, 0.0042 gives "$0.0042", and 0.25 gives "$0.250" below.
    if (amountUSD < 0.01) {
        return fmt::format("${:.4f}", amountUSD);
    }
    if (amountUSD < 1) {
        return fmt::format("${:.3f}", amountUSD);
    }
    return fmt::format("${:.2f}", amountUSD);
}

} // namespace zorva::core
