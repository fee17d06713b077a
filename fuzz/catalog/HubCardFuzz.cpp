// A card drafted from an inspected repository, the inspection given whole so that the draft is
// reached: the verdict, the card's estimates and its validation.
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace zorva;

// Reads the whole input as one JSON inspection, asks the hub for its verdict and drafts a card
// whatever that verdict was. Input that does not parse or decode ends the run quietly, and a draft
// refused with a ZorvaError or CatalogError is a normal outcome. A card that comes back with an
// estimate out of range traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input =
        core::JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!input) {
        return 0;
    }
    local::HubRepositoryInspection inspection;
    try {
        inspection = core::decode<local::HubRepositoryInspection>(*input);
    } catch (const core::DecodingError &) {
        return 0;
    }
    // No page is fetched in this target, so the hub gets a null transport.
    const local::HubDiscovery hub(
        nullptr, *core::URL::parse("https://hub.example/"),
        local::RuntimeSupport{"Fuzz runtime 1", {"llama", "qwen2"}, {"llava"}});
    (void)hub.compatibility(inspection);
    const core::JSONValue *id = (*input)["id"];
    try {
        const local::LocalModelCard card = hub.card(
            inspection, id && id->stringValue() ? std::optional(*id->stringValue()) : std::nullopt);
        // The memory test is negated so that a NaN traps too; a plain "<= 0" would let it through.
        if (card.totalBytes < 0 || card.estimatedRuntimeMemoryBytes < 0 ||
            !(card.minimumDeviceMemoryGB > 0) || card.contextLength < 1) {
            __builtin_trap();
        }
    } catch (const core::ZorvaError &) {
    } catch (const local::CatalogError &) {
    }
    return 0;
}
