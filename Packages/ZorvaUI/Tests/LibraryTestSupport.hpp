#pragma once

// Shared pieces of the model library's tests: waiting for an operation with the event loop
// running, model descriptions and the resolve function the application wires.

#include "ZorvaCore/Credentials/CredentialStore.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui::testing {

// Runs the event loop until the future has finished (the limit only keeps a broken test from
// hanging) and gives its result.
template <class T>
T await(QFuture<T> future) {
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        loop.exec();
    }
    EXPECT_TRUE(future.isFinished());
    if constexpr (!std::is_void_v<T>) {
        return future.result();
    } else {
        future.waitForFinished();
    }
}

inline core::ModelInfo model(core::ProviderKind kind, const std::string &id,
                             std::optional<std::string> endpoint = std::nullopt) {
    return core::ModelInfo{.ref = core::ModelRef(kind, id, std::move(endpoint)),
                           .displayName = id + " (listed)",
                           .source = core::MetadataSource::unknown()};
}

inline std::shared_ptr<persistence::ZorvaStore> memoryStore() {
    return std::make_shared<persistence::ZorvaStore>(persistence::ZorvaStore::inMemory,
                                                     persistence::ZorvaStore::Options(1 << 20, 50));
}

// What the application hands the library: a new registry adapter at every call, with the
// endpoint profiles the store holds at that moment.
inline ModelLibrary::Resolve registryResolve(std::shared_ptr<persistence::ZorvaStore> store,
                                             std::shared_ptr<core::CredentialStore> credentials,
                                             std::shared_ptr<core::HTTPTransport> transport,
                                             std::shared_ptr<core::DiagnosticsSink> sink = {}) {
    return [=](const core::ModelRef &ref, std::stop_token) {
        std::vector<core::EndpointProfile> endpoints;
        try {
            endpoints = persistence::endpoints(*store);
        } catch (...) {
        }
        return providers::makeProvider(ref, credentials, endpoints, transport, sink);
    };
}

} // namespace zorva::ui::testing
