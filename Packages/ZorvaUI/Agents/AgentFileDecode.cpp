// The text decoding of AgentFileReader, apart from its Qt-using reader so that it builds alone.
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Agents/AgentFileReader.hpp"

namespace zorva::ui::AgentFileReader {

std::string decode(std::string_view bytes, bool cutMidCharacter) {
    if (core::text::isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    if (cutMidCharacter) {
        for (std::size_t n = 1; n <= 3 && n < bytes.size(); ++n) {
            const auto shorter = bytes.substr(0, bytes.size() - n);
            if (core::text::isValidUTF8(shorter)) {
                return std::string(shorter);
            }
        }
    }
    return core::text::fromLatin1(bytes);
}

} // namespace zorva::ui::AgentFileReader
