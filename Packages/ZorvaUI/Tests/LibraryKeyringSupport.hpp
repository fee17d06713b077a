#pragma once

// The keyring programs' library: the real keyring (its own service name per program), a
// database file in a private folder, the registry's adapters, and one stand-in server per
// vendor host the test sets up.

#include "AdapterTestSupport.hpp"
#include "LibraryTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace zorva::ui::testing {

// The real transport, with each host named here sent to its own local origin
// ("http://127.0.0.1:port"); any other address goes out unchanged.
class HostMapTransport final : public core::HTTPTransport {
public:
    explicit HostMapTransport(const std::map<std::string, std::string> &hosts) {
        for (const auto &[host, origin] : hosts) {
            m_hosts.emplace(host, std::make_unique<testsupport::StandInTransport>(origin));
        }
    }

    core::HTTPData send(const core::URLRequest &request, const std::stop_token &stop) override {
        return target(request).send(request, stop);
    }
    core::HTTPLineStream stream(core::URLRequest request, const std::stop_token &stop) override {
        auto &to = target(request);
        return to.stream(std::move(request), stop);
    }

private:
    core::HTTPTransport &target(const core::URLRequest &request) {
        const auto found = m_hosts.find(request.url.host().value_or(""));
        return found == m_hosts.end() ? static_cast<core::HTTPTransport &>(m_direct)
                                      : *found->second;
    }

    std::map<std::string, std::unique_ptr<testsupport::StandInTransport>> m_hosts;
    core::URLSessionTransport m_direct;
};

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

    // Starts the servers not yet started and sends each vendor host to its server (or to its
    // refused origin).
    void mapHosts() {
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
    }

    // Starts the servers and makes the library (not yet loaded).
    void makeLibrary(std::shared_ptr<core::DiagnosticsSink> sink = {}) {
        mapHosts();
        library = std::make_unique<ModelLibrary>(
            store, keychain, registryResolve(store, keychain, transport, std::move(sink)),
            *testRunner());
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
