/*
 * Keeps header fields in a plain vector and finds them by linear search, comparing names through
 * equalIgnoringASCIICase. set and add, which the constructor uses too, leave at most one field per
 * name, so value can stop at the first match.
 */
#include "ZorvaCore/Transport/HTTPHeaders.hpp"

#include <algorithm>

namespace zorva::core {

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) {
        // Only A to Z are folded, whatever the locale; other bytes must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    for (const auto &[name, value] : fields) {
        add(name, value);
    }
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto &[key, value] : m_fields) {
        if (equalIgnoringASCIICase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

void HTTPHeaders::set(std::string_view name, std::string value) {
    // Erasing first means that a replaced field moves to the end of the order.
    remove(name);
    m_fields.emplace_back(std::string(name), std::move(value));
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    for (auto &[key, existing] : m_fields) {
        if (equalIgnoringASCIICase(key, name)) {
            // The first spelling of the name stays: "Accept: a" followed by "accept: b" gives
            // "Accept: a, b".
            existing.append(", ").append(value);
            return;
        }
    }
    m_fields.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(m_fields,
                  [&](const Field &field) { return equalIgnoringASCIICase(field.first, name); });
}

} // namespace zorva::core
