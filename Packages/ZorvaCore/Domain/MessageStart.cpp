/*
 * Turns the three optional texts of a MessageStart into a JSON object and back, and compares and
 * hashes them. The key strings in toJSON and fromJSON must stay identical, or a written field is
 * not found on reading.
 */
#include "ZorvaCore/Domain/MessageStart.hpp"

#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue MessageStart::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("responseID", responseID)
        .set("reportedModel", reportedModel)
        .set("servedBy", servedBy)
        .finish();
}

MessageStart MessageStart::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    MessageStart out;
    out.responseID = in.optional<std::string>("responseID");
    out.reportedModel = in.optional<std::string>("reportedModel");
    out.servedBy = in.optional<std::string>("servedBy");
    return out;
}

bool operator==(const MessageStart &a, const MessageStart &b) {
    return equalText(a.responseID, b.responseID) && equalText(a.reportedModel, b.reportedModel) &&
           equalText(a.servedBy, b.servedBy);
}

// Text goes through hashText where equality uses equalText; the two must treat the same strings as
// equal, or equal values get different hashes.
std::size_t MessageStart::hash() const {
    std::size_t seed = 0;
    hashText(seed, responseID);
    hashText(seed, reportedModel);
    hashText(seed, servedBy);
    return seed;
}

} // namespace zorva::core
