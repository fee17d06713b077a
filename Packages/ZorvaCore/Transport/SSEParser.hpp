#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::core {

// One server-sent event: its type, when the stream named one, and its data lines joined by "\n".
struct SSEEvent {
    std::optional<std::string> event;
    std::string data;

    static constexpr auto fields() {
        return std::tuple{field("event", &SSEEvent::event), field("data", &SSEEvent::data)};
    }
    friend bool operator==(const SSEEvent &a, const SSEEvent &b) { return equalFields(a, b); }
};

// Turns the lines of an event stream into events. Fed line by line; one parser per response.
class SSEParser {
public:
    // The event this line completes (an empty line after at least one data line), else absent.
    [[nodiscard]] std::optional<SSEEvent> feed(std::string_view line);
    // The pending event at the end of a stream; the same as feeding an empty line.
    [[nodiscard]] std::optional<SSEEvent> finish() { return feed({}); }

    // Comment lines seen so far (never reset).
    [[nodiscard]] std::size_t comments() const noexcept { return m_comments; }

private:
    std::optional<std::string> m_event;
    std::vector<std::string> m_data;
    std::size_t m_comments = 0;
    bool m_atStart = true;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::SSEEvent> : zorva::core::FieldHash<zorva::core::SSEEvent> {};
