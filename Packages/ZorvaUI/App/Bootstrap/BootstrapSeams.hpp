#pragma once

// Tests only: bootstrap with the parts a test replaces. Nothing in the program includes this.

#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shared/ImageCodec.hpp"

#include <QFuture>

#include <memory>
#include <stop_token>

namespace zorva::core {
class HTTPTransport;
} // namespace zorva::core

namespace zorva::ui {

class AppModel;
struct LaunchOptions;

struct BootstrapSeams {
    // In place of the application's transport: every request of the model goes through it.
    std::shared_ptr<core::HTTPTransport> transport;
    // The on-device state's policy and options (the shipped catalogue's file, addresses).
    local::ModelSourcePolicy sourcePolicy = local::ModelSourcePolicy::mirrorThenHub;
    LocalModelsOptions local{};
    // The attachment importer's image step; none where the test imports no image.
    ImageCodec images = nullptr;
};

[[nodiscard]] QFuture<std::shared_ptr<AppModel>>
bootstrap(const LaunchOptions &options, BootstrapSeams seams, std::stop_token stop = {});

} // namespace zorva::ui
