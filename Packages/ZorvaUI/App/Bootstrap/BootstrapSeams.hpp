#pragma once

// Tests only: bootstrap with the parts a test replaces. Nothing in the program includes this.

#include <QFuture>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace zorva::core {
class HTTPTransport;
} // namespace zorva::core

namespace zorva::ui {

class AppModel;
struct LaunchOptions;

struct BootstrapSeams {
    // In place of the application's transport (every request of the model goes through it).
    std::shared_ptr<core::HTTPTransport> transport;
    // In place of the shipped catalogue resource.
    std::optional<std::filesystem::path> catalogueFile;
};

[[nodiscard]] QFuture<std::shared_ptr<AppModel>>
bootstrap(const LaunchOptions &options, BootstrapSeams seams, std::stop_token stop = {});

} // namespace zorva::ui
