/*
 * Assembles server-sent events from lines that have already been split. feed gathers the event
 * type and the data lines until an empty line completes the event, and then clears both for the
 * next one. Lines must come in stream order, since the very first may carry a byte order mark.
 */
#include "ZorvaCore/Transport/SSEParser.hpp"

#include <span>

namespace zorva::core {

std::optional<SSEEvent> SSEParser::feed(std::string_view line) {
    if (m_atStart) {
        m_atStart = false;
        constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        if (line.starts_with(byteOrderMark)) {
            line.remove_prefix(byteOrderMark.size());
        }
    }

    if (line.empty()) {
        std::optional<SSEEvent> event;
        // Without a data line nothing is emitted, and a type already named is dropped below.
        if (!m_data.empty()) {
            // The data grows from its first line, so the usual event of one line is not copied.
            const auto rest = std::span(m_data).subspan(1);
            // The moved-from first element stays in m_data, so `rest` remains valid until the
            // clear below.
            std::string data = std::move(m_data.front());
            std::size_t length = data.size();
            for (const auto &part : rest) {
                length += 1 + part.size();
            }
            data.reserve(length);
            for (const auto &part : rest) {
                data.push_back('\n');
                data.append(part);
            }
            event = SSEEvent{std::move(m_event), std::move(data)};
        }
        // Needed even after the move above: a moved-from optional still holds a value, which would
        // give the next event a type.
        m_event.reset();
        m_data.clear();
        return event;
    }

    if (line.front() == ':') {
        ++m_comments;
        return std::nullopt;
    }

    std::string_view field = line;
    std::string_view value;
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        // Only one space belongs to the separator: "data:  x" yields " x".
        if (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
    }
    if (field == "event") {
        m_event = std::string(value);
    } else if (field == "data") {
        // A bare "data" line adds an empty string, which is enough to make an event. Fields other
        // than these two have no effect.
        m_data.emplace_back(value);
    }
    return std::nullopt;
}

} // namespace zorva::core
