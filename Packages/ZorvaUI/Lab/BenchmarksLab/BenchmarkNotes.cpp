/*
 * Carries a record's notes to JSON text and back, both ways driven by the one list in fields().
 * Notes that JSON cannot hold shrink to their bare summary, so their other figures are lost and
 * decode normally finds no notes in that text.
 */
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"

#include "ZorvaCore/Domain/Coding.hpp"

#include <cmath>

namespace zorva::ui {
namespace {

// JSON has no form for infinities and NaN.
bool notesFiguresFinite(const BenchmarkNotes &notes) {
    bool finite = true;
    std::apply(
        [&](const auto &...f) {
            (
                [&] {
                    using V = typename std::decay_t<decltype(f)>::value_type;
                    // Tests the optional doubles alone, since whole numbers are finite by nature;
                    // an absent one passes.
                    if constexpr (std::is_same_v<V, std::optional<double>>) {
                        const auto &value = notes.*(f.member);
                        finite = finite && (!value || std::isfinite(*value));
                    }
                }(),
                ...);
        },
        BenchmarkNotes::fields());
    return finite;
}

} // namespace

core::JSONValue BenchmarkNotes::toJSON() const {
    return core::encodeFields(*this, core::CodingOptions{});
}

BenchmarkNotes BenchmarkNotes::fromJSON(const core::JSONValue &json) {
    const core::CodingOptions options;
    return core::decodeFields<BenchmarkNotes>(core::CodingReader(json, options));
}

std::string BenchmarkNotes::encoded() const {
    if (!notesFiguresFinite(*this)) {
        return summary;
    }
    auto text = toJSON().serialized(false);
    // The serialiser writes a lone null for text that is not UTF-8.
    if (text == "null") {
        return summary;
    }
    return text;
}

std::optional<BenchmarkNotes> BenchmarkNotes::decode(std::string_view text) {
    // The emptiness test has to come first, as front() on an empty view is undefined.
    if (text.empty() || text.front() != '{') {
        return std::nullopt;
    }
    const auto json = core::JSONValue::parse(text);
    if (!json) {
        return std::nullopt;
    }
    // Well-formed JSON can still lack a key or hold a wrong type; other exceptions pass through.
    try {
        return fromJSON(*json);
    } catch (const core::DecodingError &) {
        return std::nullopt;
    }
}

} // namespace zorva::ui
