#pragma once

// Hubs on 127.0.0.1 for the Hub search page's tests: one that answers by request target, one
// that holds every request until the test releases it, and listing elements to answer with.
#include "FakeHub.hpp"
#include "LocalHTTPServer.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserController.hpp"

#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui::testing {

using Phase = HubBrowserController::Phase;

inline local::DeviceFacts
sixteenGigabytes(local::DeviceFacts::Platform platform = local::DeviceFacts::Platform::linux) {
    return {platform, "test-cpu", "6.1.0", std::int64_t{16} << 30};
}

// One listing element of a loadable MLX repository; `extra` replaces members.
inline core::JSONValue
listed(std::string id, std::vector<std::pair<std::string_view, core::JSONValue>> extra = {}) {
    core::JSONValue item = core::JSONValue::object(
        {{"id", std::move(id)},
         {"sha", std::string(40, 'a')},
         {"library_name", "mlx"},
         {"pipeline_tag", "text-generation"},
         {"tags", core::JSONValue::array({"mlx"})},
         {"downloads", 12'345},
         {"likes", 3},
         {"gated", false},
         {"safetensors", core::JSONValue::object({{"total", 1'000'000'000}})},
         {"config",
          core::JSONValue::object({{"model_type", "llama"},
                                   {"quantization", core::JSONValue::object({{"bits", 4}})}})}});
    for (auto &[key, value] : extra) {
        item.set(key, std::move(value));
    }
    return item;
}

inline std::string page(const std::vector<core::JSONValue> &items) {
    return core::JSONValue(core::JSONValue::Array(items.begin(), items.end())).serialized();
}

// A Hub that answers each request target with a set reply.
struct ServedHub {
    local::testing::FakeHub server;
    local::HubDiscovery hub{server.transport, server.endpoint(),
                            local::RuntimeSupport::installed()};

    // The request target (path and query) the discovery sends for a query.
    [[nodiscard]] std::string target(const local::HubSearchQuery &query) const {
        const std::string address = hub.searchURL(query).string();
        return address.substr(address.find("/api/models"));
    }
    void answer(const local::HubSearchQuery &query, local::testing::FakeHub::Reply reply) {
        server.set(target(query), std::move(reply));
    }
};

// A Hub that holds every request until `release` opens, then answers with `reply`.
class HeldHub {
public:
    explicit HeldHub(local::testing::FakeHub::Reply reply) {
        m_server.routes().Get(".*",
                              [this, reply](const httplib::Request &, httplib::Response &response) {
                                  arrived.open();
                                  release.wait();
                                  response.status = reply.status;
                                  response.set_content(reply.body, "application/json");
                                  answered.open();
                              });
        m_server.start();
        hub.emplace(std::make_shared<core::URLSessionTransport>(),
                    core::URL::parse(m_server.url("/")).value(),
                    local::RuntimeSupport::installed());
    }
    ~HeldHub() { release.open(); }
    HeldHub(const HeldHub &) = delete;
    HeldHub &operator=(const HeldHub &) = delete;

    testsupport::Gate arrived;
    testsupport::Gate release;
    testsupport::Gate answered;
    std::optional<local::HubDiscovery> hub;

private:
    testsupport::LocalHTTPServer m_server;
};

[[nodiscard]] inline bool isSearching(const HubBrowserController &controller) {
    return std::holds_alternative<Phase::searching>(controller.phase().value);
}

// Runs the event loop until the latest search has come back (the limit only keeps a broken
// test from hanging).
[[nodiscard]] inline bool settled(const HubBrowserController &controller) {
    return QTest::qWaitFor([&] { return !isSearching(controller); }, 20'000);
}

} // namespace zorva::ui::testing
