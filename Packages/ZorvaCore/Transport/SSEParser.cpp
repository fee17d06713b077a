#include "ZorvaCore/Transport/SSEParser.hpp"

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
        if (!m_data.empty()) {
            std::size_t length = m_data.size() - 1;
            for (const auto &part : m_data) {
                length += part.size();
            }
            SSEEvent dispatched{std::move(m_event), {}};
            dispatched.data.reserve(length);
            for (std::size_t i = 0; i < m_data.size(); ++i) {
                if (i > 0) {
                    dispatched.data.push_back('\n');
                }
                dispatched.data.append(m_data[i]);
            }
            event = std::move(dispatched);
        }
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
        if (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
    }
    if (field == "event") {
        m_event = std::string(value);
    } else if (field == "data") {
        m_data.emplace_back(value);
    }
    return std::nullopt;
}

} // namespace zorva::core
