/*
 * Reads dotted version texts into numbers, prints them back, and orders and hashes them.
 * Comparison pads the shorter version with zeros, and the hash drops trailing zeros, so versions
 * that compare equal also hash alike.
 */
#include "ZorvaLocal/ModelCatalog/VersionNumber.hpp"

#include "ZorvaCore/Support/Hashing.hpp"

#include <charconv>

namespace zorva::local {

std::optional<VersionNumber> VersionNumber::parse(std::string_view text) {
    std::vector<std::int64_t> components;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('.', start);
        std::string_view part = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // One leading sign is accepted: "+1" reads as 1 and "-0" as 0, while "-1" is refused below
        // because its value is not zero.
        bool negative = false;
        if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
            negative = part.front() == '-';
            part.remove_prefix(1);
        }
        // from_chars takes a minus sign itself, so without this test "+-1" would be read as -1.
        if (part.empty() || part.front() < '0' || part.front() > '9') {
            return std::nullopt;
        }
        std::int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // A value too large for 64 bits sets ec, and leftover text as in "1b" leaves ptr short of
        // the end.
        if (ec != std::errc() || ptr != part.data() + part.size() || (negative && value != 0)) {
            return std::nullopt;
        }
        components.push_back(value);
        if (components.size() > 4) {
            return std::nullopt;
        }
        if (end == std::string_view::npos) {
            return VersionNumber(std::move(components));
        }
        start = end + 1;
    }
}

std::string VersionNumber::description() const {
    std::string out;
    for (std::size_t i = 0; i < m_components.size(); ++i) {
        if (i > 0) {
            out += '.';
        }
        out += std::to_string(m_components[i]);
    }
    return out;
}

std::size_t VersionNumber::hash() const noexcept {
    std::size_t count = m_components.size();
    // 1.2.0 is cut back to 1.2 here, matching the equality given by operator<=>.
    while (count > 0 && m_components[count - 1] == 0) {
        --count;
    }
    std::size_t seed = 0;
    // An empty list, 0 and 0.0 compare equal, so they share this one hash.
    if (count == 0) {
        core::hashCombine(seed, std::int64_t{0});
        return seed;
    }
    core::hashCombine(seed, count);
    for (std::size_t i = 0; i < count; ++i) {
        core::hashCombine(seed, m_components[i]);
    }
    return seed;
}

std::strong_ordering operator<=>(const VersionNumber &a, const VersionNumber &b) {
    const std::size_t n = std::max(a.m_components.size(), b.m_components.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t left = i < a.m_components.size() ? a.m_components[i] : 0;
        const std::int64_t right = i < b.m_components.size() ? b.m_components[i] : 0;
        if (left != right) {
            return left <=> right;
        }
    }
    return std::strong_ordering::equal;
}

} // namespace zorva::local
