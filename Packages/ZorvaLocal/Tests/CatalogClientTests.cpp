/*
 * Runs CatalogClient against a local HTTP server and checks fetching, the mapping of failures to
 * error cases, and the merge with a shipped catalogue. Tests set the status and body of the
 * fixture before a fetch; the route handler answers with them and records the request headers.
 * fetch() throws on failure, which failureOf turns into a value, whereas refreshed() returns the
 * failure next to a catalogue that is still usable.
 */
#include "CatalogCards.hpp"
#include "LocalHTTPServer.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace zorva::local {
namespace {
namespace catalogClientTests {

using testing::catalogFileText;
using testing::sha;
using testing::validCard;
using testsupport::LocalHTTPServer;

class CatalogClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/zorva/models/v1/catalog.json",
                            [this](const httplib::Request &request, httplib::Response &response) {
                                // The handler runs on a server thread, so a test that reads
                                // seenHeaders takes the same lock.
                                std::lock_guard lock(mutex);
                                seenHeaders = request.headers;
                                response.status = status;
                                // 204 and 304 carry no body on the wire.
                                if (status != 204 && status != 304) {
                                    // Sent as text/plain on purpose: the fetch must succeed
                                    // without relying on a JSON content type.
                                    response.set_content(body, "text/plain");
                                }
                            });
        server.routes().Get("/zorva/models/v1/huge.json", [this](const httplib::Request &,
                                                                 httplib::Response &response) {
            response.set_chunked_content_provider(
                "application/json", [this](std::size_t, httplib::DataSink &sink) {
                    const std::string block(1 << 20, ' ');
                    // Offers up to 64 blocks of 1 MiB. A failed write means that the client has
                    // stopped reading, and sent then holds just the blocks that were handed over,
                    // which the size test checks.
                    if (sent >= 64 * block.size() || !sink.write(block.data(), block.size())) {
                        sink.done();
                        return false;
                    }
                    sent += block.size();
                    return true;
                });
        });
        server.start();
    }

    CatalogClient client(std::string fileName = "catalog.json") const {
        // The base has no trailing slash, yet the file name must be added after "v1" and not
        // replace it.
        return CatalogClient(core::URL::parse(server.url("/zorva/models/v1")).value(),
                             std::move(fileName), transport);
    }

    std::mutex mutex;
    int status = 200;
    std::string body;
    httplib::Headers seenHeaders;
    std::atomic<std::size_t> sent{0};
    std::shared_ptr<core::HTTPTransport> transport = std::make_shared<core::URLSessionTransport>();
    // Declared last and therefore destroyed first, before the members that its handlers reach
    // through this.
    LocalHTTPServer server;
};

core::ZorvaError failureOf(const CatalogClient &client) {
    try {
        (void)client.fetch();
    } catch (const core::ZorvaError &error) {
        return error;
    }
    ADD_FAILURE() << "the fetch succeeded";
    // ADD_FAILURE does not end the test, so a value is still needed here; its case differs from
    // those the callers expect.
    return core::ZorvaError::cancelled();
}

TEST_F(CatalogClientTest, FetchesTheFileUnderTheBase) {
    // The generated text also has an unknown "extra" key, which the client has to ignore.
    body = catalogFileText({validCard("online")});
    const CatalogClient fetcher = client();
    EXPECT_EQ(fetcher.catalogURL().string(), server.url("/zorva/models/v1/catalog.json"));
    const ModelCatalog catalog = fetcher.fetch();
    ASSERT_EQ(catalog.entries().size(), 1u);
    EXPECT_EQ(catalog.entries()[0].origin, ModelCatalog::Origin::onlineCatalog);
    EXPECT_EQ(catalog.entries()[0].card.status, ModelStatus::experimental);
    std::lock_guard lock(mutex);
    const auto accept = seenHeaders.find("Accept");
    ASSERT_NE(accept, seenHeaders.end());
    EXPECT_EQ(accept->second, "application/json");
}

TEST_F(CatalogClientTest, FailuresKeepTheirCases) {
    body = catalogFileText({});
    // 204 is a success code in HTTP but brings no catalogue, so it is reported as a server failure
    // just like 304 and 500.
    for (const int code : {204, 304, 500}) {
        status = code;
        const core::ZorvaError error = failureOf(client());
        EXPECT_EQ(error.errorCase(), core::ZorvaError::Case::server) << code;
        EXPECT_EQ(error.status(), code);
        EXPECT_NE(error.message().find("(HTTP " + std::to_string(code) + ")."), std::string::npos)
            << error.message();
    }
    // Back to 200, or the client would report the earlier 500 and never get to the schema.
    status = 200;
    body = catalogFileText({}, "2026-05-01T00:00:00Z", "2");
    const core::ZorvaError schema = failureOf(client());
    EXPECT_EQ(schema.errorCase(), core::ZorvaError::Case::decoding);
    EXPECT_NE(schema.message().find("uses schema 2"), std::string::npos) << schema.message();

    const core::ZorvaError huge = failureOf(client("huge.json"));
    EXPECT_EQ(huge.errorCase(), core::ZorvaError::Case::decoding);
    EXPECT_NE(huge.message().find("the file is larger than 4 MB"), std::string::npos)
        << huge.message();
    // Reading stopped near the limit rather than at the end of the 64 MiB body.
    EXPECT_LT(sent.load(), std::size_t{40} << 20);
}

TEST_F(CatalogClientTest, RefreshMergesOrKeepsTheShippedCatalogue) {
    LocalModelCard changed = validCard("shipped");
    // Same id but another weight digest. The shipped card must win and the online one goes to the
    // rejected list, so an online catalogue cannot change the files of a bundled model; "extra"
    // has a new id and is added.
    changed.files[1].sha256 = sha('7');
    const ModelCatalog shipped(core::Date{},
                               {{validCard("shipped"), ModelCatalog::Origin::bundled}});

    body = catalogFileText({changed, validCard("extra")});
    const CatalogClient::Refresh merged = client().refreshed(shipped);
    EXPECT_FALSE(merged.failure);
    ASSERT_EQ(merged.catalog.entries().size(), 2u);
    EXPECT_EQ(merged.catalog.entries()[0].card, validCard("shipped"));
    ASSERT_EQ(merged.rejected.size(), 1u);
    EXPECT_EQ(merged.rejected[0].id, "shipped");

    // A failed refresh hands back the shipped catalogue unchanged instead of throwing.
    status = 503;
    const CatalogClient::Refresh failed = client().refreshed(shipped);
    EXPECT_EQ(failed.catalog, shipped);
    EXPECT_TRUE(failed.rejected.empty());
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->status(), 503);

    // Nothing is expected to listen on this loopback port, so the failure comes from the
    // connection and is a network error, not a server one.
    const CatalogClient unreachable(core::URL::parse("http://127.0.0.1:1/zorva/").value(),
                                    "catalog.json", transport);
    const CatalogClient::Refresh offline = unreachable.refreshed(shipped);
    EXPECT_EQ(offline.catalog, shipped);
    ASSERT_TRUE(offline.failure);
    EXPECT_EQ(offline.failure->errorCase(), core::ZorvaError::Case::network);
}

} // namespace catalogClientTests
} // namespace
} // namespace zorva::local
