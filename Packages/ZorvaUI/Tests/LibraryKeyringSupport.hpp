#pragma once

// The keyring programs' library: the real keyring (its own service name per program), a
// database file in a private folder, the registry's adapters, and one stand-in server per
// vendor host the test sets up.

#include "LibraryTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace zorva::ui::testing {

class KeyringLibrary : public ::testing::Test {
protected:
    void TearDown() override {
        library.reset();
        try {
            keychain->removeAll();
        } catch (...) {
            // No keyring to clean.
        }
    }

    // A server answering for a vendor's host; handlers are set before start().
    testsupport::WireServer &vendor(const std::string &host) {
        auto &server = servers[host];
        if (!server) {
            server = std::make_unique<testsupport::WireServer>();
        }
        return *server;
    }

    // Starts the servers and makes the library (not yet loaded).
    void makeLibrary(std::shared_ptr<core::DiagnosticsSink> sink = {}) {
        std::map<std::string, std::string> hosts;
        for (auto &[host, server] : servers) {
            if (!started.contains(host)) {
                server->start();
                started.insert(host);
            }
            hosts[host] = server->url("");
        }
        for (const auto &[host, origin] : refusedHosts) {
            hosts[host] = origin;
        }
        transport = std::make_shared<HostMapTransport>(hosts);
        library = std::make_unique<ModelLibrary>(
            store, keychain, registryResolve(store, keychain, transport, std::move(sink)));
    }

    void load() { await(library->load()); }

    // An address where nothing listens: a server's port after the server has gone.
    static std::string refusedOrigin() {
        testsupport::WireServer gone;
        gone.start();
        return gone.url("");
    }

    persistence::testing::TemporaryDirectory folder;
    std::shared_ptr<persistence::ZorvaStore> store = std::make_shared<persistence::ZorvaStore>(
        folder / "zorva.sqlite", std::nullopt, persistence::ZorvaStore::Options(1 << 20, 50));
    std::shared_ptr<core::KeychainCredentialStore> keychain =
        std::make_shared<core::KeychainCredentialStore>(
            std::string(core::KeychainCredentialStore::applicationService) + ".library-test");
    std::map<std::string, std::unique_ptr<testsupport::WireServer>> servers;
    std::set<std::string> started;
    std::map<std::string, std::string> refusedHosts;
    std::shared_ptr<core::HTTPTransport> transport;
    std::unique_ptr<ModelLibrary> library;
};

} // namespace zorva::ui::testing
