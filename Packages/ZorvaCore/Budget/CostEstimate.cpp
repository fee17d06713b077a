#include "ZorvaCore/Budget/CostEstimate.hpp"

#include <fmt/format.h>

#include <functional>

namespace zorva::core {
namespace {

void combine(std::size_t &seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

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
    if (amountUSD == 0) {
        return "$0";
    }
    if (amountUSD < 0.0001) {
        return "< $0.0001";
    }
    if (amountUSD < 0.01) {
        return fmt::format("${:.4f}", amountUSD);
    }
    if (amountUSD < 1) {
        return fmt::format("${:.3f}", amountUSD);
    }
    return fmt::format("${:.2f}", amountUSD);
}

JSONValue CostEstimate::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("amountUSD", amountUSD)
        .set("basis", basis)
        .set("pricingAsOf", pricingAsOf)
        .finish();
}

CostEstimate CostEstimate::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    return CostEstimate{in.optional<double>("amountUSD"), in.required<Basis>("basis"),
                        in.optional<std::string>("pricingAsOf")};
}

std::size_t CostEstimate::hash() const {
    std::size_t seed = 0;
    combine(seed, amountUSD ? std::hash<double>{}(*amountUSD) + 1 : 0);
    combine(seed, static_cast<std::size_t>(basis));
    combine(seed, pricingAsOf ? std::hash<std::string>{}(*pricingAsOf) + 1 : 0);
    return seed;
}

} // namespace zorva::core
