#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ISODay.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace zorva::providers {
namespace {
namespace providerSupportTests {

using core::ProviderKind;
using core::StreamEvent;
using core::ZorvaError;

using testsupport::drain;
using testsupport::failureOf;

TEST(ResolveKey, TrimsTheKeyAndRefusesBlankOnesWhenRequired) {
    EXPECT_EQ(resolveKey([] { return std::string("  sk-abc\n"); }, ProviderKind::mistral, true),
              "sk-abc");
    for (const std::optional<std::string> &blank :
         {std::optional<std::string>(""), std::optional<std::string>(" \t\n"),
          std::optional<std::string>()}) {
        const KeyFunction key = [blank] { return blank; };
        EXPECT_EQ(failureOf([&] { (void)resolveKey(key, ProviderKind::deepSeek, true); }),
                  ZorvaError::missingCredential(ProviderKind::deepSeek));
        EXPECT_EQ(resolveKey(key, ProviderKind::deepSeek, false), std::nullopt);
    }
}

TEST(ResolveKey, NamesTheProviderWhenTheKeyCannotBeRead) {
    struct Silent : std::exception {
        const char *what() const noexcept override { return ""; }
    };
    const std::string name(core::displayName(ProviderKind::cerebras));
    const auto failure = [&](KeyFunction key) {
        return failureOf([&] { (void)resolveKey(key, ProviderKind::cerebras, true); });
    };
    EXPECT_EQ(
        failure(
            []() -> std::optional<std::string> { throw core::CredentialError::keychain(-25308); }),
        ZorvaError::internalFailure("The saved " + name +
                                    " key could not be read: The keyring refused the operation "
                                    "(status -25308). Unlock the device and try again."));
    EXPECT_EQ(failure([]() -> std::optional<std::string> { throw Silent(); }),
              ZorvaError::internalFailure("The saved " + name +
                                          " key could not be read: the keyring refused the "
                                          "request. Unlock the device and try again."));
    EXPECT_EQ(failure([]() -> std::optional<std::string> { throw 7; }),
              ZorvaError::internalFailure("The saved " + name +
                                          " key could not be read: the keyring refused the "
                                          "request. Unlock the device and try again."));
    // The store's own ZorvaError passes unchanged.
    EXPECT_EQ(failure([]() -> std::optional<std::string> { throw ZorvaError::timeout(); }),
              ZorvaError::timeout());
}

TEST(SecretBox, KeepsEveryNonEmptyTextInOrder) {
    SecretBox box;
    box.add("");
    EXPECT_TRUE(box.read().empty());
    box.add("k1");
    box.add("k1");
    EXPECT_EQ(box.read(), (std::vector<std::string>{"k1", "k1"}));
}

TEST(Secrets, MasksWholeAndCutOffKeys) {
    const std::string secret40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    const std::string bullets(Secrets::mask);
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"key abc here", {"abc"}, "key abc here"},
        {"key abcd here", {"abcd"}, "key " + bullets + " here"},
        {"x abcd y abcd", {"abcd"}, "x " + bullets + " y " + bullets},
        {"your key is " + secret40.substr(0, 10), {secret40}, "your key is " + bullets},
        {"your key is " + secret40.substr(0, 5), {secret40}, "your key is abcde"},
        {"k=abcdefg and abcdef", {"abcdefg"}, "k=" + bullets + " and abcdef"},
        // Characters, not bytes: a tail cut inside the key's multi-byte characters still counts.
        {"ends with \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
         "ends with " + bullets},
        {"plain message", {}, "plain message"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Secrets::scrub(c.text, c.secrets), c.expected);
    }
}

// A 401 body quoting the request's own key, whatever its shape, in the forms vendors use.
TEST(Secrets, MasksAnyRunOfTheRequestsKeyInAnyShape) {
    const std::string bullets(Secrets::mask);
    const std::string key = "zk-live-Tq4Wn8Rb2Xm6Yc9Lp3Hd7Fs5";
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Incorrect API key provided: " + key.substr(0, 12) + "****************" +
             key.substr(key.size() - 4) + ".",
         "Incorrect API key provided: " + bullets + "."},
        {"key '" + key.substr(4) + "' is not valid", "key '" + bullets + "' is not valid"},
        {"key " + key.substr(0, 4) + "\u2026" + key.substr(key.size() - 4) + " revoked",
         "key " + bullets + " revoked"},
        {"see " + key.substr(10, 8) + " here", "see " + bullets + " here"},
        {"see " + key.substr(10, 7) + " here", "see " + key.substr(10, 7) + " here"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Secrets::scrub(c.text, {key}), c.expected);
    }
    // The error card's sentence and the stored row both come from the scrubbed error.
    const auto error = Secrets::scrub(
        ZorvaError::unauthorized("Incorrect API key provided: " + key.substr(4) + "."), {key});
    EXPECT_EQ(error.text(), "Incorrect API key provided: " + bullets + ".");
    EXPECT_EQ(error.message().find(key.substr(4, 8)), std::string::npos);
}

// Vendors quote a key cut off or starred out anywhere in a message: only its prefix and last
// four characters stay, whichever key it was.
TEST(Secrets, MasksAQuotedKeyFragmentWhereverItStands) {
    const std::string bullets(Secrets::mask);
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Incorrect API key provided: sk-proj-AbCdEf****EFGH. You can find your key elsewhere.",
         "Incorrect API key provided: sk-proj-" + bullets +
             "EFGH. You can find your key elsewhere."},
        {"key sk-ant-api03-Ab12...wxyz is invalid", "key sk-ant-" + bullets + "wxyz is invalid"},
        {"(sk-or-v1-0123456789**cdef)", "(sk-or-v1-" + bullets + "cdef)"},
        {"sk-AbCdEfGh*****1234 rejected", "sk-" + bullets + "1234 rejected"},
        {"token hf_AbCdEf\u2026WXYZ expired", "token hf_" + bullets + "WXYZ expired"},
        {"gsk_Ab***YZ12, xai-Abc****9876 and csk-AbCdE***0000",
         "gsk_" + bullets + "YZ12, xai-" + bullets + "9876 and csk-" + bullets + "0000"},
        {"AIzaSyAb****Qr5x is not valid", "AIza" + bullets + "Qr5x is not valid"},
        {"mstrl_AbCd****WxYz", "mstrl_" + bullets + "WxYz"},
        // Too short to hide anything, or not a key: left alone.
        {"use sk-1234 or task-manager", "use sk-1234 or task-manager"},
        {"disk-AbCdEf****EFGH", "disk-AbCdEf****EFGH"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Secrets::scrub(c.text, {}), c.expected);
    }
    // A whole key the redactor knows stays masked as it masks it.
    EXPECT_EQ(Secrets::scrub("key sk-proj-AbCdEfGhIjKlMnOpQrStUvWx here", {}),
              "key sk-proj-" + bullets + " here");
}

TEST(Secrets, ScrubsTheTextsOfEveryErrorCaseAndKeepsTheRest) {
    const std::vector<std::string> secrets{"sk-secret-123456"};
    const std::string quoted = "bad key sk-secret-123456";
    const std::string masked = "bad key " + std::string(Secrets::mask);
    const std::vector<std::pair<ZorvaError, ZorvaError>> cases{
        {ZorvaError::rateLimited(12, quoted), ZorvaError::rateLimited(12, masked)},
        {ZorvaError::server(502, quoted), ZorvaError::server(502, masked)},
        {ZorvaError::unauthorized(quoted), ZorvaError::unauthorized(masked)},
        {ZorvaError::unauthorized(), ZorvaError::unauthorized()},
        {ZorvaError::invalidRequest(quoted), ZorvaError::invalidRequest(masked)},
        {ZorvaError::modelNotFound(quoted), ZorvaError::modelNotFound(masked)},
        {ZorvaError::internalFailure(quoted), ZorvaError::internalFailure(masked)},
        {ZorvaError::timeout(), ZorvaError::timeout()},
        {ZorvaError::missingCredential(ProviderKind::moonshot),
         ZorvaError::missingCredential(ProviderKind::moonshot)},
    };
    for (const auto &[error, expected] : cases) {
        SCOPED_TRACE(error.message());
        EXPECT_EQ(Secrets::scrub(error, secrets), expected);
    }
}

TEST(ModelListing, BoundsWhatAListingStates) {
    using core::Pricing;
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        std::optional<std::int64_t> stated;
        std::optional<std::int64_t> kept;
    };
    const Case lengths[] = {
        {"an ordinary window", 131'072, 131'072},
        {"the most", ModelListing::mostTokens, ModelListing::mostTokens},
        {"one past the most", ModelListing::mostTokens + 1, std::nullopt},
        {"near the 64-bit limit", most, std::nullopt},
        {"zero", 0, std::nullopt},
        {"negative", -4'096, std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto &c : lengths) {
        auto info = ModelListing::listed(ProviderKind::openRouter, "m", core::now());
        info.contextLength = c.stated;
        info.maxOutputTokens = c.stated;
        const auto bounded = ModelListing::bounded(info);
        EXPECT_EQ(bounded.contextLength, c.kept) << c.name;
        EXPECT_EQ(bounded.maxOutputTokens, c.kept) << c.name;
    }
    const Pricing fair{0.27, 1.1, 0.05, std::nullopt, "2025-01-01", std::nullopt};
    const std::pair<Pricing, bool> prices[] = {
        {fair, true},
        {Pricing{0, 0, std::nullopt, std::nullopt, "", std::nullopt}, true},
        {Pricing{ModelListing::mostPricePerMTok, 1, std::nullopt, std::nullopt, "", std::nullopt},
         true},
        {Pricing{1e300, 1, std::nullopt, std::nullopt, "", std::nullopt}, false},
        {Pricing{1, infinity, std::nullopt, std::nullopt, "", std::nullopt}, false},
        {Pricing{1, std::nan(""), std::nullopt, std::nullopt, "", std::nullopt}, false},
        {Pricing{-1, 1, std::nullopt, std::nullopt, "", std::nullopt}, false},
        {Pricing{1, 1, -0.5, std::nullopt, "", std::nullopt}, false},
        {Pricing{1, 1, std::nullopt, 1e12, "", std::nullopt}, false},
    };
    for (const auto &[pricing, kept] : prices) {
        auto info = ModelListing::listed(ProviderKind::openRouter, "m", core::now());
        info.pricing = pricing;
        EXPECT_EQ(ModelListing::bounded(info).pricing.has_value(), kept) << pricing.inputPerMTok;
    }
}

TEST(RunEventProducer, EndsAsTheProducerEnds) {
    {
        auto stream =
            testsupport::eventStream({}, [](const EventContinuation &out, std::stop_token) {
                out.yield(StreamEvent::textDelta("a"));
                out.yield(StreamEvent::textDelta("b"));
            });
        const auto drained = drain(stream);
        EXPECT_EQ(drained.events,
                  (std::vector{StreamEvent::textDelta("a"), StreamEvent::textDelta("b")}));
        EXPECT_FALSE(drained.error);
    }
    {
        std::atomic<int> secretReads = 0;
        auto stream = testsupport::eventStream(
            [&] {
                ++secretReads;
                return std::vector<std::string>{"sk-live-0000"};
            },
            [](const EventContinuation &out, std::stop_token) {
                out.yield(StreamEvent::textDelta("partial"));
                throw ZorvaError::unauthorized("key sk-live-0000 refused");
            });
        const auto drained = drain(stream);
        EXPECT_EQ(drained.events, std::vector{StreamEvent::textDelta("partial")});
        EXPECT_EQ(drained.error,
                  ZorvaError::unauthorized("key " + std::string(Secrets::mask) + " refused"));
        EXPECT_EQ(secretReads, 1);
    }
    {
        auto stream = testsupport::eventStream({}, [](const EventContinuation &, std::stop_token) {
            throw core::URLError(core::URLError::Code::timedOut, "timed out");
        });
        EXPECT_EQ(drain(stream).error, ZorvaError::timeout());
    }
}

// Once stopped, the end is `cancelled` whatever the producer did; the consumer of a dropped
// stream never reads it, so the rule is checked on the producer's own run.
TEST(RunEventProducer, AStoppedProducerEndsCancelledWhetherItReturnsOrThrows) {
    auto [stream, continuation] = core::AsyncStream<StreamEvent>::makeStream();
    std::stop_source stopped;
    stopped.request_stop();
    int secretReads = 0;
    const auto secrets = [&] {
        ++secretReads;
        return std::vector<std::string>{};
    };
    const std::vector<EventProducer> producers{
        [](const EventContinuation &, std::stop_token) {},
        [](const EventContinuation &, std::stop_token) { throw ZorvaError::network("late"); },
    };
    for (const auto &producer : producers) {
        EXPECT_EQ(failureOf([&] {
                      runEventProducer(secrets, producer, continuation, stopped.get_token());
                  }),
                  ZorvaError::cancelled());
    }
    EXPECT_EQ(secretReads, 0);
    EXPECT_FALSE(failureOf(
        [&] { runEventProducer(secrets, producers[0], continuation, std::stop_token{}); }));
}

TEST(RunEventProducer, DroppingTheStreamCancelsTheProducersRequest) {
    testsupport::WireServer server;
    auto &hold = server.newGate();
    auto &gone = server.newGate();
    testsupport::WireReply reply = testsupport::WireReply::events("data: {}\n\n");
    reply.pieces.push_back("data: [DONE]\n\n");
    reply.holdAfterFirst = &hold;
    reply.clientGone = &gone;
    server.on("POST", "/stream", {reply});
    server.start();
    auto transport = std::make_shared<core::URLSessionTransport>();
    std::atomic<bool> failedWithCancel = false;
    {
        auto stream =
            testsupport::eventStream({}, [&](const EventContinuation &out, std::stop_token stop) {
                core::URLRequest request(core::URL::parse(server.url("/stream")).value());
                request.httpMethod = "POST";
                auto opened = transport->stream(request, stop);
                try {
                    while (auto line = opened.lines.next(stop)) {
                        out.yield(StreamEvent::textDelta(*line));
                    }
                } catch (...) {
                    failedWithCancel = stop.stop_requested();
                    throw;
                }
            });
        EXPECT_EQ(stream.next(), StreamEvent::textDelta("data: {}"));
    }
    hold.open();
    EXPECT_TRUE(gone.wait());
    EXPECT_TRUE(failedWithCancel);
}

TEST(ISODay, IsTheDayInUTC) {
    using namespace std::chrono;
    // 2025-03-01 00:30 at UTC+2 is 2025-02-28 22:30 UTC.
    const core::Date instant =
        time_point_cast<microseconds>(sys_days{year{2025} / 2 / 28} + hours{22} + minutes{30});
    EXPECT_EQ(isoDay(instant), "2025-02-28");
    EXPECT_EQ(isoDay(time_point_cast<microseconds>(sys_days{year{987} / 1 / 9})), "0987-01-09");
}

} // namespace providerSupportTests
} // namespace
} // namespace zorva::providers
