/*
 * Makes the answer tag from a random UUID.
 */
#include "ZorvaProviders/ProviderSupport/JSONMembers.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"

namespace zorva::providers::members {

std::string answerTag() {
    const std::string text = core::text::lowercased(core::UUID::random().uuidString());
    // These digits follow the UUID's last hyphen, so the tag has none.
    return text.substr(text.size() - 12);
}

} // namespace zorva::providers::members
