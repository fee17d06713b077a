// A model card as a catalogue or an imported file gives it: decoding, both validations, and
// what the program derives from a card that passed.
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto json =
        core::JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!json) {
        return 0;
    }
    local::LocalModelCard card;
    try {
        card = local::LocalModelCard::fromJSON(*json);
    } catch (const core::DecodingError &) {
        return 0;
    }
    // What the card file holds reads back as the same card.
    if (local::LocalModelCard::fromJSON(core::encode(card)) != card) {
        __builtin_trap();
    }
    for (const bool allowGitBlob : {false, true}) {
        try {
            card.validate(allowGitBlob);
        } catch (const local::CatalogError &) {
            continue;
        }
        (void)card.contentFingerprint();
        (void)card.memoryProfile();
        (void)card.weightsBytes();
        (void)card.verificationLabel();
        (void)card.modelInfo(core::MetadataSource::runtime());
        for (const std::string &tag : card.tags) {
            (void)local::ModelTag::title(tag);
        }
    }
    return 0;
}
