/*
 * Makes the two starting points for editing an endpoint: a blank profile marked as new, or a given
 * profile marked as already stored.
 */
#include "ZorvaUI/Models/ProviderKeySheet/EndpointDraft.hpp"

#include "ZorvaCore/Support/UUID.hpp"

#include <utility>

namespace zorva::ui {

EndpointDraft EndpointDraft::newDraft() {
    // The values are positional and must follow the member order of EndpointProfile.
    return EndpointDraft{core::EndpointProfile{core::UUID::random().uuidString(),
                                               std::string(),
                                               "https://",
                                               std::nullopt,
                                               false,
                                               {},
                                               core::now()},
                         true};
}

EndpointDraft EndpointDraft::editing(core::EndpointProfile profile) {
    return EndpointDraft{std::move(profile), false};
}

} // namespace zorva::ui
