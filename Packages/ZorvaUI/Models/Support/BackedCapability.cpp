/*
 * Decides which of four fixed badges a local model card earns. The function of() tests them in
 * badge order: the card has to make the claim, and for reasoning, vision and tools a failed
 * validation check takes the badge away again. The badges live in one static array that the named
 * accessors index by position, so a change to its order must be made in both places.
 */
#include "ZorvaUI/Models/Support/BackedCapability.hpp"

#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <algorithm>
#include <optional>

namespace zorva::ui {
namespace {

bool declares(const local::LocalModelCard &card, core::Capability capability) {
    return std::find(card.capabilities.begin(), card.capabilities.end(), capability) !=
           card.capabilities.end();
}

// Only an explicit false in the validation record vetoes.
bool notRefuted(const local::LocalModelCard &card,
                std::optional<bool> local::ValidationRecord::*check) {
    // Comparing with an optional that holds false keeps a check that was not run apart from one
    // that failed.
    return !card.validation || (*card.validation).*check != std::optional<bool>(false);
}

} // namespace

const std::array<BackedCapability, 4> &BackedCapability::all() {
    static const std::array<BackedCapability, 4> capabilities{
        BackedCapability{"reasoning", "Reasoning", "brain"},
        BackedCapability{"coding", "Coding", "chevron.left.forwardslash.chevron.right"},
        BackedCapability{"vision", "Vision", "eye"},
        BackedCapability{"tools", "Tools", "wrench.and.screwdriver"}};
    return capabilities;
}

const BackedCapability &BackedCapability::reasoning() {
    return all()[0];
}
const BackedCapability &BackedCapability::coding() {
    return all()[1];
}
const BackedCapability &BackedCapability::vision() {
    return all()[2];
}
const BackedCapability &BackedCapability::tools() {
    return all()[3];
}

std::vector<BackedCapability> BackedCapability::of(const local::LocalModelCard &card) {
    std::vector<BackedCapability> backed;
    // Either source is enough: a card with supported thinking earns the badge even if its
    // capability list leaves reasoning out.
    const bool thinks =
        declares(card, core::Capability::reasoning) || (card.thinking && card.thinking->supported);
    if (thinks && notRefuted(card, &local::ValidationRecord::thinking)) {
        backed.push_back(reasoning());
    }
    // Coding rests on the card's tag alone; no validation check is consulted.
    if (card.hasTag(local::ModelTag::coding)) {
        backed.push_back(coding());
    }
    if (declares(card, core::Capability::vision) &&
        notRefuted(card, &local::ValidationRecord::image)) {
        backed.push_back(vision());
    }
    if (declares(card, core::Capability::tools) &&
        notRefuted(card, &local::ValidationRecord::toolCall)) {
        backed.push_back(tools());
    }
    return backed;
}

} // namespace zorva::ui
