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

bool operator==(const CostEstimate &a, const CostEstimate &b) {
    return a.amountUSD == b.amountUSD && a.basis == b.basis &&
           equalText(a.pricingAsOf, b.pricingAsOf);
}

std::size_t CostEstimate::hash() const {
    std::size_t seed = 0;
    hashField(seed, amountUSD);
    hashCombine(seed, static_cast<std::size_t>(basis));
    hashText(seed, pricingAsOf);
    return seed;
}

} // namespace zorva::core
