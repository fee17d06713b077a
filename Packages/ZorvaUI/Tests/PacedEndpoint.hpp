#pragma once

// A custom endpoint on a paced server, saved with its key as the endpoint sheet saves it (the
// key in the keyring), once its one model, "paced", is listed.
#include "LibraryTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QTest>

#include <optional>
#include <string>

namespace zorva::ui::testing {

// The endpoint's model, or nothing when it was never listed.
inline std::optional<core::ModelRef> savePacedEndpoint(AppModel &model, PacedChatServer &server,
                                                       const std::string &id,
                                                       const std::string &key) {
    server.listModel("paced");
    const core::EndpointProfile endpoint{.id = id,
                                         .name = "Paced",
                                         .baseURL = server.url("/v1"),
                                         .defaultModelID = "paced",
                                         .allowInsecureHTTP = true,
                                         .extraHeaders = {},
                                         .createdAt = core::now()};
    await(saveEndpoint(model.library(), endpoint, key));
    if (!QTest::qWaitFor([&] { return !model.library().endpointModels().empty(); }, 30'000)) {
        return std::nullopt;
    }
    return core::ModelRef(core::ProviderKind::custom, "paced", id);
}

} // namespace zorva::ui::testing
