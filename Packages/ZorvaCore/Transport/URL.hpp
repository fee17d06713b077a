#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::core {

// An address in the generic syntax of RFC 3986: an absolute URL or a relative reference.
// Parsing is strict (no white space, no characters outside the syntax, ports up to 65535), so
// the host seen here is the host the HTTP client connects to.
class URL {
public:
    // Absent when the text is not a URI reference. The text is taken as it is, untrimmed.
    [[nodiscard]] static std::optional<URL> parse(std::string_view text);

    // The text the URL was parsed from.
    [[nodiscard]] const std::string &string() const noexcept { return m_text; }

    [[nodiscard]] const std::optional<std::string> &scheme() const noexcept { return m_scheme; }
    // Present when the authority holds a user part, even an empty one ("https://@host").
    [[nodiscard]] const std::optional<std::string> &user() const noexcept { return m_user; }
    [[nodiscard]] const std::optional<std::string> &password() const noexcept { return m_password; }
    // As written, without the brackets of an IPv6 literal; absent without an authority.
    [[nodiscard]] const std::optional<std::string> &host() const noexcept { return m_host; }
    // The port written in the URL; a default port is not filled in.
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return m_port; }
    [[nodiscard]] const std::string &path() const noexcept { return m_path; }
    [[nodiscard]] const std::optional<std::string> &query() const noexcept { return m_query; }
    [[nodiscard]] const std::optional<std::string> &fragment() const noexcept { return m_fragment; }

    // The URL with `component` added to the end of its path with exactly one "/" between them;
    // the query and fragment stay. Characters the path may not hold are percent-escaped ("%"
    // too, so the component is taken literally); "/" inside the component is kept.
    [[nodiscard]] URL appendingPathComponent(std::string_view component) const;
    // The URL without the last segment of its path (a trailing "/" is dropped first); the query
    // and fragment stay. A path of one segment becomes "/" under an authority, else empty.
    [[nodiscard]] URL deletingLastPathComponent() const;
    // The URL with `name=value` items added to the end of its query, each name and value
    // percent-escaped but for unreserved characters, so that no value can add items, a fragment
    // or a path; the fragment stays.
    [[nodiscard]] URL
    appendingQueryItems(const std::vector<std::pair<std::string, std::string>> &items) const;

    // Percent escapes decoded; a malformed escape stays as written, ill-formed UTF-8 is repaired.
    [[nodiscard]] static std::string percentDecoded(std::string_view text);

    friend bool operator==(const URL &a, const URL &b) { return a.m_text == b.m_text; }

private:
    URL() = default;
    [[nodiscard]] URL withPath(std::string_view path) const;

    std::string m_text;
    std::optional<std::string> m_scheme;
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

} // namespace zorva::core

// By the text, as == compares.
template <>
struct std::hash<zorva::core::URL> {
    [[nodiscard]] std::size_t operator()(const zorva::core::URL &url) const noexcept {
        return std::hash<std::string>{}(url.string());
    }
};
