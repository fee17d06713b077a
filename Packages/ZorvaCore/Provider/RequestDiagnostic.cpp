/*
 * Turns a row of the request log into JSON and back, and gives it equality and a hash. toJSON and
 * fromJSON share one set of keys, so a key changed in one has to change in the other or the field
 * no longer survives a round trip. Equality and the hash cover the same fields, and a new field
 * has to be added to each function here.
 */
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue RequestDiagnostic::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("id", id)
        .set("provider", provider)
        .set("modelID", modelID)
        .set("startedAt", startedAt)
        .set("httpStatus", httpStatus)
        .set("requestID", requestID)
        .set("timeToHeaders", timeToHeaders)
        .set("timeToFirstToken", timeToFirstToken)
        .set("totalTime", totalTime)
        .set("retryCount", retryCount)
        .set("usage", usage)
        .set("stopReason", stopReason)
        .set("errorTitle", errorTitle)
        .finish();
}

// The five fields read as required are the ones the struct does not hold as std::optional. The
// initializers have to follow the order in which the struct declares its fields.
RequestDiagnostic RequestDiagnostic::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    return RequestDiagnostic{
        .id = in.required<UUID>("id"),
        .provider = in.required<ProviderKind>("provider"),
        .modelID = in.required<std::string>("modelID"),
        .startedAt = in.required<Date>("startedAt"),
        .httpStatus = in.optional<std::int64_t>("httpStatus"),
        .requestID = in.optional<std::string>("requestID"),
        .timeToHeaders = in.optional<double>("timeToHeaders"),
        .timeToFirstToken = in.optional<double>("timeToFirstToken"),
        .totalTime = in.optional<double>("totalTime"),
        .retryCount = in.required<std::int64_t>("retryCount"),
        .usage = in.optional<TokenUsage>("usage"),
        .stopReason = in.optional<StopReason>("stopReason"),
        .errorTitle = in.optional<std::string>("errorTitle"),
    };
}

// The three text fields go through equalText, and hash() passes the same three to hashText, so
// both have to agree on which texts are equal. A row with a NaN time is unequal even to itself.
bool operator==(const RequestDiagnostic &a, const RequestDiagnostic &b) {
    return a.id == b.id && a.provider == b.provider && equalText(a.modelID, b.modelID) &&
           a.startedAt == b.startedAt && a.httpStatus == b.httpStatus &&
           equalText(a.requestID, b.requestID) && a.timeToHeaders == b.timeToHeaders &&
           a.timeToFirstToken == b.timeToFirstToken && a.totalTime == b.totalTime &&
           a.retryCount == b.retryCount && a.usage == b.usage && a.stopReason == b.stopReason &&
           equalText(a.errorTitle, b.errorTitle);
}

std::size_t RequestDiagnostic::hash() const {
    std::size_t seed = std::hash<UUID>{}(id);
    hashField(seed, provider);
    hashText(seed, modelID);
    // The date enters the hash as its tick count, a plain integer.
    hashField(seed, startedAt.time_since_epoch().count());
    hashField(seed, httpStatus);
    hashText(seed, requestID);
    hashField(seed, timeToHeaders);
    hashField(seed, timeToFirstToken);
    hashField(seed, totalTime);
    hashField(seed, retryCount);
    hashField(seed, usage);
    hashField(seed, stopReason);
    hashText(seed, errorTitle);
    return seed;
}

} // namespace zorva::core
