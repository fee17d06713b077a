#pragma once

// Making the application model: the data folder and its single-instance lock, the store, the
// keys, the transport, the on-device state, the start-up settings and the two background
// tasks, in a fixed order (Bootstrap.cpp).

#include "ZorvaUI/Shared/ImageCodec.hpp"

#include <QFuture>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace zorva::ui {

class AppModel;
struct LaunchOptions;

// Another running process holds the data folder.
class InstanceLockError final : public std::exception {
public:
    InstanceLockError(std::filesystem::path folder, std::int64_t pid, std::string hostname,
                      std::string application);

    [[nodiscard]] const std::filesystem::path &folder() const noexcept { return m_folder; }
    // 0 when the lock file could not be read.
    [[nodiscard]] std::int64_t pid() const noexcept { return m_pid; }
    [[nodiscard]] const std::string &hostname() const noexcept { return m_hostname; }
    [[nodiscard]] const std::string &application() const noexcept { return m_application; }
    // A sentence naming the folder and the other process.
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::filesystem::path m_folder;
    std::int64_t m_pid;
    std::string m_hostname;
    std::string m_application;
    std::string m_message;
};

// The name of the lock file inside the data folder; a reset keeps it.
inline constexpr const char *instanceLockFileName = "zorva.lock";

// Starts on the GUI thread and finishes there with the new model, or with the first fatal
// failure: the file system's error for a folder that cannot be made, InstanceLockError, the
// store's error, or the on-device state's. Every other failure leaves its default. A failed
// boot leaves only the files it wrote, and no lock. Stopping `stop` ends it cancelled: at once
// when stopped on the GUI thread (a model already made goes then), else at its next step. The
// model's attachments decode images with `images`, which the window hands in.
[[nodiscard]] QFuture<std::shared_ptr<AppModel>>
bootstrap(const LaunchOptions &options, ImageCodec images, std::stop_token stop = {});

} // namespace zorva::ui
