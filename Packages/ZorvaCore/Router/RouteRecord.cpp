/*
 * Compares, hashes and stores the record of a routing decision and the skipped models inside it.
 * Comparison and hash walk the same fields, so a field added to one belongs in the other. The JSON
 * writers and readers form pairs that share their key strings, and a record's history is written
 * and read as a list of its nested entries.
 */
#include "ZorvaCore/Router/RouteRecord.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

bool operator==(const RouteRecord::Skipped &a, const RouteRecord::Skipped &b) {
    return equalText(a.model, b.model) && equalText(a.reason, b.reason);
}

// Text goes through equalText and the rest through ==. The history compares entry by entry in
// order, so the same skipped models in another order make a different record.
bool operator==(const RouteRecord &a, const RouteRecord &b) {
    return a.mode == b.mode && a.task == b.task && a.selected == b.selected &&
           equalText(a.selectedName, b.selectedName) && a.location == b.location &&
           equalText(a.reasons, b.reasons) && a.estimatedCostUSD == b.estimatedCostUSD &&
           a.fallbackHistory == b.fallbackHistory && a.decidedAt == b.decidedAt;
}

JSONValue RouteRecord::Skipped::toJSON(const CodingOptions &options) const {
    return CodingWriter(options).set("model", model).set("reason", reason).finish();
}

RouteRecord::Skipped RouteRecord::Skipped::fromJSON(const JSONValue &json,
                                                    const CodingOptions &options) {
    const CodingReader in(json, options);
    return Skipped{in.required<std::string>("model"), in.required<std::string>("reason")};
}

// The keys are the stored form of a record: renaming one here without fromJSON would leave records
// already written unreadable under the new name.
JSONValue RouteRecord::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("mode", mode)
        .set("task", task)
        .set("selected", selected)
        .set("selectedName", selectedName)
        .set("location", location)
        .set("reasons", reasons)
        .set("estimatedCostUSD", estimatedCostUSD)
        .set("fallbackHistory", fallbackHistory)
        .set("decidedAt", decidedAt)
        .finish();
}

// The cost is the one field read as optional, since a model without pricing has none. The
// designated initializers must follow the declaration order of the struct.
RouteRecord RouteRecord::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    return RouteRecord{
        .mode = in.required<RoutingMode>("mode"),
        .task = in.required<TaskKind>("task"),
        .selected = in.required<ModelRef>("selected"),
        .selectedName = in.required<std::string>("selectedName"),
        .location = in.required<ExecutionLocation>("location"),
        .reasons = in.required<std::vector<std::string>>("reasons"),
        .estimatedCostUSD = in.optional<double>("estimatedCostUSD"),
        .fallbackHistory = in.required<std::vector<Skipped>>("fallbackHistory"),
        .decidedAt = in.required<Date>("decidedAt"),
    };
}

} // namespace zorva::core

std::size_t std::hash<zorva::core::RouteRecord::Skipped>::operator()(
    const zorva::core::RouteRecord::Skipped &value) const noexcept {
    std::size_t seed = 0;
    zorva::core::hashText(seed, value.model);
    zorva::core::hashText(seed, value.reason);
    return seed;
}

std::size_t std::hash<zorva::core::RouteRecord>::operator()(
    const zorva::core::RouteRecord &value) const noexcept {
    using zorva::core::hashCombine;
    using zorva::core::hashField;
    using zorva::core::hashText;
    // The mode's numeric value starts the seed; the other enums are mixed in by number as well.
    std::size_t seed = static_cast<std::size_t>(value.mode);
    hashCombine(seed, static_cast<std::size_t>(value.task));
    hashField(seed, value.selected);
    hashText(seed, value.selectedName);
    hashCombine(seed, static_cast<std::size_t>(value.location));
    hashText(seed, value.reasons);
    hashField(seed, value.estimatedCostUSD);
    // Entries are mixed in one at a time through their own hash; an empty history leaves the seed
    // as it was.
    for (const auto &skipped : value.fallbackHistory) {
        hashField(seed, skipped);
    }
    // The tick count stands for the date, the same quantity that == compares on two time points.
    hashCombine(seed, static_cast<std::size_t>(value.decidedAt.time_since_epoch().count()));
    return seed;
}
