#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"
#include "ZorvaProviders/ProviderSupport/UnsupportedParameter.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace providerHTTPTests {

using core::JSONValue;
using core::ZorvaError;
using std::nullopt;

ProviderErrorBody parsed(std::string_view json) {
    const auto document = JSONValue::parse(json);
    EXPECT_TRUE(document) << json;
    return ProviderErrorBody::parse(document.value_or(JSONValue()));
}

TEST(ProviderErrorBody, ReadsEveryVendorShape) {
    struct Case {
        std::string json;
        ProviderErrorBody expected;
    };
    const std::vector<Case> cases{
        {R"({"error":"Invalid key","code":400})", {"400", "Invalid key", nullopt, nullopt}},
        {R"({"error":"x","code":"bad_key"})", {"bad_key", "x", nullopt, nullopt}},
        {R"({"error":{"message":"Unsupported value","type":"invalid_request_error",)"
         R"("param":"temperature","code":"unsupported_value"}})",
         {"unsupported_value invalid_request_error", "Unsupported value", "temperature", nullopt}},
        {R"({"error":{"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED",)"
         R"("details":[{"@type":"t.QuotaFailure","reason":"RATE_LIMIT_EXCEEDED"},)"
         R"({"@type":"t.RetryInfo","retryDelay":"37s"}]}})",
         {"429 RESOURCE_EXHAUSTED RATE_LIMIT_EXCEEDED", "Quota exceeded", nullopt, 37.0}},
        {R"({"error":{"details":[{"retryDelay":"37"}]}})", {}},
        {R"({"error":{"details":[{"retryDelay":"100000s"}]}})",
         {nullopt, nullopt, nullopt, 86400.0}},
        {R"({"error":{"details":[{"retryDelay":"-4s"}]}})", {nullopt, nullopt, nullopt, 0.0}},
        {R"({"error":{"details":[{"retryDelay":"5s"},{"retryDelay":"nans"}]}})", {}},
        {R"({"error":{"message":"Flagged","code":403,"metadata":{"reasons":["violence"],)"
         R"("flagged_input":"..."}}})",
         {"403 moderation", "Flagged", nullopt, nullopt}},
        {R"({"error":{"message":"Upstream","code":502,"metadata":{"error_type":"overloaded",)"
         R"("provider_code":"E42","reasons":[]}}})",
         {"502 overloaded E42", "Upstream", nullopt, nullopt}},
        {R"({"message":"Not found","type":"not_found","code":"model_missing","param":"model"})",
         {"model_missing not_found", "Not found", "model", nullopt}},
        {R"({"detail":"Authentication failed"})",
         {nullopt, "Authentication failed", nullopt, nullopt}},
        {R"({"message":"first","detail":"second"})", {nullopt, "first", nullopt, nullopt}},
        {R"({"detail":[{"loc":["body","temperature"],"msg":"too high","type":"v"},)"
         R"({"loc":["body","top_p"],"msg":"too low"}]})",
         {nullopt, "temperature: too high; top_p: too low", "temperature", nullopt}},
        {R"({"detail":[{"loc":["body"],"msg":"a"},{"loc":["body","messages",0,"role"],"msg":"b"},)"
         R"({"msg":""},{"loc":"x","msg":"c"},{"loc":["e"],"msg":"d"},{"loc":["f"],"msg":"e"}]})",
         {nullopt, "a; messages.0.role: b; c", "messages", nullopt}},
        {R"({"object":"error","message":{"detail":[{"loc":["body","seed"],"msg":"extra inputs )"
         R"(are not permitted"}]},"type":"invalid_request","code":"1"})",
         {"1 invalid_request", "seed: extra inputs are not permitted", "seed", nullopt}},
        {R"({"error":{"message":5,"code":"","type":true}})", {}},
        {R"([1,2])", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(parsed(c.json), c.expected);
    }
}

TEST(ProviderErrorBody, ABodyThatIsNotJSONIsTheEmptyBody) {
    std::string deep(5000, '[');
    deep += std::string(5000, ']');
    for (const std::string &bytes :
         {std::string("<html><body>502 Bad Gateway</body></html>"), std::string(""),
          std::string(R"({"error":{"message":"cut)"), deep}) {
        EXPECT_EQ(ProviderErrorBody::parse(std::string_view(bytes)), ProviderErrorBody{});
    }
}

ProviderHTTP::Failure httpFailure(std::int64_t status, std::optional<std::string> code,
                                  std::optional<std::string> message,
                                  std::optional<std::string> param = nullopt) {
    return ProviderHTTP::Failure(
        status, {std::move(code), std::move(message), std::move(param), nullopt}, nullopt);
}

TEST(UnsupportedParameter, FindsTheRejectedCandidate) {
    using UnsupportedParameter::Candidate;
    const std::vector<Candidate> candidates{
        {"seed", {}},
        {"random_seed", {}},
        {"reasoning", {"reasoning_effort"}},
        {"max_tokens", {"max_output_tokens"}},
    };
    struct Case {
        std::string name;
        ProviderHTTP::Failure failure;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"other status", httpFailure(500, "unsupported_parameter", "seed", "seed"), nullopt},
        {"nested param", httpFailure(400, nullopt, "Unsupported parameter", "reasoning.effort"),
         "reasoning"},
        {"alias param", httpFailure(422, nullopt, "is not allowed", "MAX_OUTPUT_TOKENS"),
         "max_tokens"},
        {"longest first",
         httpFailure(400, nullopt, "Unsupported parameter: 'seed' and 'random_seed'"),
         "random_seed"},
        {"code gate", httpFailure(400, "unknown_parameter", "bad field reasoning_effort"),
         "reasoning"},
        {"inside a word", httpFailure(400, nullopt, "seeds are not supported"), nullopt},
        {"after underscore", httpFailure(400, nullopt, "x_seed is not supported"), nullopt},
        {"no gate word", httpFailure(400, nullopt, "seed is bad"), nullopt},
        {"param matches no candidate",
         httpFailure(400, nullopt, "'max_tokens' is not supported", "foo"), "max_tokens"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnsupportedParameter::detect(c.failure, candidates), c.expected);
    }
}

core::HTTPURLResponse response(int status, core::HTTPHeaders headers) {
    return core::HTTPURLResponse(std::nullopt, status, std::move(headers));
}

TEST(ProviderHTTP, TakesTheFirstNonEmptyRequestIdentifier) {
    EXPECT_EQ(ProviderHTTP::requestID(response(200, {{"X-Request-Id", "b"}, {"Request-Id", "a"}})),
              "a");
    EXPECT_EQ(ProviderHTTP::requestID(response(200, {{"request-id", ""}, {"x-request-id", "b"}})),
              "b");
    EXPECT_EQ(ProviderHTTP::requestID(response(200, {{"x-ds-trace-id", "t"}})), "t");
    EXPECT_EQ(ProviderHTTP::requestID(response(200, {{"x-other", "t"}})), nullopt);
}

TEST(ProviderHTTP, BuildsAFailureAndMapsItWithoutTheKey) {
    const std::string key = "sk-test-abcdefghijklmnop";
    const std::string body =
        R"({"error":{"message":"Incorrect API key provided: sk-test-abcdefghij","code":"invalid_api_key"}})";
    const auto rejected = ProviderHTTP::Failure::make(response(401, {}), body);
    EXPECT_EQ(rejected.status, 401);
    EXPECT_EQ(
        rejected.error({key}, nullopt),
        ZorvaError::unauthorized("Incorrect API key provided: " + std::string(Secrets::mask)));

    const auto limited =
        ProviderHTTP::Failure::make(response(429, {{"retry-after", "3"}}),
                                    R"({"error":{"code":429,"details":[{"retryDelay":"9s"}]}})");
    EXPECT_EQ(limited.retryAfter, 3.0);
    EXPECT_EQ(ProviderHTTP::Failure::make(response(429, {}),
                                          R"({"error":{"details":[{"retryDelay":"9s"}]}})")
                  .retryAfter,
              9.0);
    EXPECT_EQ(ProviderHTTP::Failure::make(response(400, {}), "<html>oops</html>").error({}, "m"),
              ZorvaError::invalidRequest("The provider rejected the request (HTTP 400)."));
}

using testsupport::RecordingSink;

TEST(ProviderHTTP, ReportsEachStreamedResponseBeforeItsBodyAndReadsTheRejection) {
    testsupport::WireServer server;
    auto rejected = testsupport::WireReply::json(
        R"({"error":{"message":"Rate limit","type":"rate_limit"}})", 429);
    rejected.headers = {{"x-request-id", "req-9"}, {"retry-after", "2"}};
    server.on("POST", "/v1/chat/completions", {rejected});
    server.start();
    auto sink = std::make_shared<RecordingSink>();
    const ProviderHTTP http{core::ProviderKind::mistral,
                            std::make_shared<core::URLSessionTransport>(), sink};

    const auto url = core::URL::parse(server.url("/v1")).value();
    auto request = ProviderHTTP::streamRequest(url.appendingPathComponent("chat/completions"),
                                               JSONValue::object({{"model", "m"}}),
                                               {{"Content-Type", "text/plain"}, {"X-A", "1"}});
    auto opened = http.open(request, "m", 2, {});
    const auto reports = sink->reports();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].provider, core::ProviderKind::mistral);
    EXPECT_EQ(reports[0].modelID, "m");
    EXPECT_EQ(reports[0].status, 429);
    EXPECT_EQ(reports[0].requestID, "req-9");
    EXPECT_GE(reports[0].timeToHeaders, 0.0);
    EXPECT_EQ(reports[0].retryCount, 2);

    const auto read = ProviderHTTP::readFailure(std::move(opened), {});
    EXPECT_EQ(read.status, 429);
    EXPECT_EQ(read.retryAfter, 2.0);
    EXPECT_EQ(read.body.message, "Rate limit");

    const auto sent = server.received().at(0);
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("accept"), "text/event-stream");
    EXPECT_EQ(sent.header("x-a"), "1");
    EXPECT_EQ(sent.body, R"({"model":"m"})");
}

TEST(ProviderHTTP, AnOversizedErrorBodyIsReadOnlyUpToItsLimit) {
    testsupport::WireServer server;
    // A pretty-printed body of 200 KB: cut after about 64 KB, it is no longer JSON.
    std::string huge = "{\"error\": {\"message\": \"upstream failed\", \"trace\": [\n";
    for (int line = 0; line < 2000; ++line) {
        huge += "  \"" + std::string(100, 'x') + "\",\n";
    }
    huge += "  \"end\"]}}\n";
    server.on("POST", "/chat", {testsupport::WireReply::json(huge, 500)});
    server.start();
    const ProviderHTTP http{core::ProviderKind::cerebras,
                            std::make_shared<core::URLSessionTransport>(), nullptr};
    auto opened =
        http.open(ProviderHTTP::streamRequest(core::URL::parse(server.url("/chat")).value(),
                                              JSONValue::object({})),
                  "m", 0, {});
    const auto read = ProviderHTTP::readFailure(std::move(opened), {});
    EXPECT_EQ(read.status, 500);
    EXPECT_EQ(read.body, ProviderErrorBody{});
    EXPECT_EQ(read.error({}, "m"), ZorvaError::server(500));
}

TEST(ProviderHTTP, FetchesWholeBodiesUpToTheBound) {
    testsupport::WireServer server;
    server.on("GET", "/models", {testsupport::WireReply::json(R"({"data":[]})")});
    testsupport::WireReply huge;
    huge.pieces.assign(33, std::string(1024 * 1024, ' '));
    server.on("GET", "/huge", {huge});
    server.start();
    const ProviderHTTP http{core::ProviderKind::deepInfra,
                            std::make_shared<core::URLSessionTransport>(), nullptr};
    const auto base = core::URL::parse(server.url()).value();

    const auto list = http.fetch(
        ProviderHTTP::listRequest(base.appendingPathComponent("models"), {{"Authorization", "B"}}),
        {}, {});
    EXPECT_EQ(ProviderHTTP::document(list.data), JSONValue::object({{"data", JSONValue::Array{}}}));
    EXPECT_EQ(server.received().at(0).header("accept"), "application/json");
    EXPECT_EQ(server.received().at(0).header("authorization"), "B");

    try {
        (void)http.fetch(ProviderHTTP::listRequest(base.appendingPathComponent("huge")), {}, {});
        ADD_FAILURE() << "a body past the bound was read";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error.errorCase(), ZorvaError::Case::protocolViolation);
    }
    try {
        (void)ProviderHTTP::document("<html>");
        ADD_FAILURE();
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::decoding("the provider did not answer with JSON"));
    }
}

} // namespace providerHTTPTests
} // namespace
} // namespace zorva::providers
