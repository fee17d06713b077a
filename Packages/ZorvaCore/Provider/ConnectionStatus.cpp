/*
 * Turns the result of a connection check into JSON and back, and compares and hashes it. Writer
 * and reader share their key names, so a key renamed in one must be renamed in the other.
 */
#include "ZorvaCore/Provider/ConnectionStatus.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue ConnectionStatus::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("ok", ok)
        .set("detail", detail)
        .set("modelCount", modelCount)
        .set("remainingCreditUSD", remainingCreditUSD)
        .set("checkedAt", checkedAt)
        .finish();
}

ConnectionStatus ConnectionStatus::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    return ConnectionStatus{
        .ok = in.required<bool>("ok"),
        .detail = in.required<std::string>("detail"),
        .modelCount = in.optional<std::int64_t>("modelCount"),
        .remainingCreditUSD = in.optional<double>("remainingCreditUSD"),
        .checkedAt = in.required<Date>("checkedAt"),
    };
}

bool operator==(const ConnectionStatus &a, const ConnectionStatus &b) {
    return a.ok == b.ok && equalText(a.detail, b.detail) && a.modelCount == b.modelCount &&
           a.remainingCreditUSD == b.remainingCreditUSD && a.checkedAt == b.checkedAt;
}

std::size_t ConnectionStatus::hash() const {
    std::size_t seed = 0;
    hashField(seed, ok);
    // Equality compares this field with equalText, so it needs the matching text hash: two
    // statuses that compare equal must get the same seed.
    hashText(seed, detail);
    hashField(seed, modelCount);
    hashField(seed, remainingCreditUSD);
    // The time point goes in as its tick count, a plain number.
    hashField(seed, checkedAt.time_since_epoch().count());
    return seed;
}

} // namespace zorva::core
