#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zorva::core {
namespace {
namespace zorvaErrorTests {

const std::string bullets = "\u2022\u2022\u2022";

TEST(ZorvaError, TitlesAndMessages) {
    struct Case {
        ZorvaError error;
        const char *title;
        const char *message;
    };
    const Case cases[] = {
        {ZorvaError::missingCredential(ProviderKind::anthropic), "No API key",
         "Add your Anthropic API key in Models to use this model."},
        {ZorvaError::unauthorized(), "Key rejected",
         "The provider rejected this API key. Check it or replace it."},
        {ZorvaError::unauthorized("Bad key."), "Key rejected", "Bad key."},
        {ZorvaError::forbidden(), "Not allowed",
         "This key is not allowed to use that model or feature."},
        {ZorvaError::forbidden("No."), "Not allowed", "No."},
        {ZorvaError::quotaExceeded(), "Out of credit",
         "This account has no remaining credit or quota."},
        {ZorvaError::quotaExceeded("Pay up."), "Out of credit", "Pay up."},
        {ZorvaError::modelNotFound("gpt-9"), "Model unavailable",
         "The provider does not offer \u201Cgpt-9\u201D to this key."},
        {ZorvaError::contextTooLong(), "Conversation too long",
         "The conversation no longer fits in this model's context window. Shorten it or lower "
         "the context budget."},
        {ZorvaError::contextTooLong("Too many tokens."), "Conversation too long",
         "Too many tokens."},
        {ZorvaError::contentFiltered(), "Blocked by the provider",
         "The provider declined to answer this request."},
        {ZorvaError::contentFiltered("Flagged."), "Blocked by the provider", "Flagged."},
        {ZorvaError::invalidRequest("Bad field."), "Request rejected", "Bad field."},
        {ZorvaError::overloaded(), "Provider overloaded",
         "The provider is overloaded right now. Try again in a moment."},
        {ZorvaError::overloaded("Busy."), "Provider overloaded", "Busy."},
        {ZorvaError::server(502), "Provider error", "The provider returned an error (HTTP 502)."},
        {ZorvaError::server(502, "Bad gateway."), "Provider error", "Bad gateway."},
        {ZorvaError::server(502, ""), "Provider error", ""},
        {ZorvaError::network("Offline."), "Network problem", "Offline."},
        {ZorvaError::timeout(), "Timed out", "The provider took too long to answer."},
        {ZorvaError::insecureEndpoint("Plain HTTP."), "Insecure endpoint", "Plain HTTP."},
        // A detail closes the sentence with a full stop unless it has its own.
        {ZorvaError::decoding("bad JSON"), "Unexpected response",
         "The response could not be read: bad JSON."},
        {ZorvaError::decoding("The given data was not valid JSON."), "Unexpected response",
         "The response could not be read: The given data was not valid JSON."},
        {ZorvaError::decoding("missing \u201Cchoices\u201D"), "Unexpected response",
         "The response could not be read: missing \u201Cchoices\u201D."},
        {ZorvaError::decoding("what was \u201Cthis?\u201D"), "Unexpected response",
         "The response could not be read: what was \u201Cthis?\u201D"},
        {ZorvaError::protocolViolation("bad event"), "Unexpected response",
         "The response stream was malformed: bad event."},
        {ZorvaError::protocolViolation("the stream ended early (no end marker)"),
         "Unexpected response",
         "The response stream was malformed: the stream ended early (no end marker)."},
        {ZorvaError::unsupported("No images."), "Not supported", "No images."},
        {ZorvaError::local("Model too big."), "On-device model", "Model too big."},
        {ZorvaError::internalFailure("Oops."), "Something went wrong", "Oops."},
        {ZorvaError::cancelled(), "Stopped", "Generation was stopped."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.title(), c.title) << c.message;
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(ZorvaError, RateLimitedMessageNamesAWholeNumberOfSeconds) {
    const std::string shortly = "The provider is rate limiting this key. Try again shortly.";
    const auto waiting = [](const char *n) {
        return "The provider is rate limiting this key. Try again in " + std::string(n) + " s.";
    };
    struct Case {
        std::optional<double> retryAfter;
        std::optional<std::string> message;
        std::string expected;
    };
    const Case cases[] = {
        {0.2, std::nullopt, waiting("1")},
        {0.2, "Slow down.", waiting("1")},
        {1.0, std::nullopt, waiting("1")},
        {1.5, std::nullopt, waiting("2")},
        {100000, std::nullopt, waiting("86400")},
        {3600000, std::nullopt, waiting("86400")},
        {0, "Slow down.", "Slow down."},
        {0, std::nullopt, shortly},
        {-5, "Slow down.", "Slow down."},
        {-5, std::nullopt, shortly},
        {std::numeric_limits<double>::infinity(), "Slow down.", "Slow down."},
        {std::numeric_limits<double>::infinity(), std::nullopt, shortly},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, shortly},
        {std::nullopt, "Slow down.", "Slow down."},
        {std::nullopt, std::nullopt, shortly},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZorvaError::rateLimited(c.retryAfter, c.message).message(), c.expected)
            << c.retryAfter.value_or(-99);
    }
}

TEST(ZorvaError, RetryClassifications) {
    struct Case {
        ZorvaError error;
        bool transient;
        bool retry;
    };
    const Case cases[] = {
        {ZorvaError::rateLimited(), true, true},
        {ZorvaError::overloaded(), true, true},
        {ZorvaError::server(500), true, true},
        {ZorvaError::server(599), true, true},
        {ZorvaError::server(499), false, false},
        {ZorvaError::server(418), false, false},
        {ZorvaError::network("x"), true, true},
        {ZorvaError::timeout(), true, false},
        {ZorvaError::missingCredential(ProviderKind::openAI), false, false},
        {ZorvaError::unauthorized(), false, false},
        {ZorvaError::forbidden(), false, false},
        {ZorvaError::quotaExceeded(), false, false},
        {ZorvaError::modelNotFound("m"), false, false},
        {ZorvaError::contextTooLong(), false, false},
        {ZorvaError::contentFiltered(), false, false},
        {ZorvaError::invalidRequest("x"), false, false},
        {ZorvaError::insecureEndpoint("x"), false, false},
        {ZorvaError::decoding("x"), false, false},
        {ZorvaError::protocolViolation("x"), false, false},
        {ZorvaError::unsupported("x"), false, false},
        {ZorvaError::local("x"), false, false},
        {ZorvaError::internalFailure("x"), false, false},
        {ZorvaError::cancelled(), false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.isTransient(), c.transient) << c.error.title() << " " << c.error.what();
        EXPECT_EQ(c.error.isSafeToRetryAutomatically(), c.retry)
            << c.error.title() << " " << c.error.what();
    }
}

TEST(ZorvaError, EqualityAndHashTakeEveryPayload) {
    const ZorvaError values[] = {
        ZorvaError::unauthorized(),
        ZorvaError::unauthorized(""),
        ZorvaError::unauthorized("x"),
        ZorvaError::forbidden("x"),
        ZorvaError::rateLimited(),
        ZorvaError::rateLimited(1.0),
        ZorvaError::rateLimited(1.0, "x"),
        ZorvaError::rateLimited(std::nullopt, "x"),
        ZorvaError::server(500),
        ZorvaError::server(502),
        ZorvaError::server(502, "x"),
        ZorvaError::missingCredential(ProviderKind::openAI),
        ZorvaError::missingCredential(ProviderKind::google),
        ZorvaError::timeout(),
        ZorvaError::cancelled(),
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        for (std::size_t j = 0; j < std::size(values); ++j) {
            EXPECT_EQ(values[i] == values[j], i == j) << i << " " << j;
        }
        const ZorvaError copy = values[i];
        EXPECT_EQ(copy, values[i]);
        EXPECT_EQ(std::hash<ZorvaError>{}(copy), std::hash<ZorvaError>{}(values[i]));
    }
    EXPECT_EQ(std::hash<ZorvaError>{}(ZorvaError::rateLimited(0.0)),
              std::hash<ZorvaError>{}(ZorvaError::rateLimited(-0.0)));

    // Canonically equivalent texts are the same payload.
    const std::pair<ZorvaError, ZorvaError> equivalent[] = {
        {ZorvaError::modelNotFound("caf\xC3\xA9"), ZorvaError::modelNotFound("cafe\xCC\x81")},
        {ZorvaError::server(500, "\xC3\x85ngstr\xC3\xB6m"),
         ZorvaError::server(500, "A\xCC\x8Angstro\xCC\x88m")},
    };
    for (const auto &[a, b] : equivalent) {
        EXPECT_EQ(a, b) << a.message();
        EXPECT_EQ(std::hash<ZorvaError>{}(a), std::hash<ZorvaError>{}(b)) << a.message();
    }
    EXPECT_NE(ZorvaError::modelNotFound("caf\xC3\xA9"), ZorvaError::modelNotFound("cafe"));
}

TEST(ZorvaError, WhatIsSafeToReadFromManyThreads) {
    const ZorvaError error = ZorvaError::server(503, std::string(200, 'm'));
    std::vector<std::jthread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&error] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(std::strlen(error.what()), 200u);
            }
        });
    }
}

// ---- wrap ----

std::exception_ptr thrown(const auto &failure) {
    return std::make_exception_ptr(failure);
}

TEST(ZorvaErrorWrap, KeepsAZorvaErrorAndMapsCancellation) {
    const ZorvaError original = ZorvaError::rateLimited(3.0, "wait");
    EXPECT_EQ(ZorvaError::wrap(original), original);
    EXPECT_EQ(ZorvaError::wrap(thrown(original)), original);
    EXPECT_EQ(ZorvaError::wrap(ZorvaError::wrap(thrown(original))), original);
    const std::exception &asException = original;
    EXPECT_EQ(ZorvaError::wrap(asException), original);

    EXPECT_EQ(ZorvaError::wrap(CancellationError()), ZorvaError::cancelled());
    EXPECT_EQ(ZorvaError::wrap(thrown(CancellationError())), ZorvaError::cancelled());
}

TEST(ZorvaErrorWrap, URLLoadingFailuresByCode) {
    using Code = URLError::Code;
    const auto offline = ZorvaError::network("This device is offline.");
    const auto unreachable = ZorvaError::network("The server could not be reached.");
    const auto insecure =
        ZorvaError::network("A secure connection to the server could not be established.");
    struct Case {
        Code code;
        ZorvaError expected;
    };
    const Case cases[] = {
        {Code::cancelled, ZorvaError::cancelled()},
        {Code::timedOut, ZorvaError::timeout()},
        {Code::notConnectedToInternet, offline},
        {Code::dataNotAllowed, offline},
        {Code::networkConnectionLost,
         ZorvaError::network("The connection was lost while the answer was arriving.")},
        {Code::cannotFindHost, unreachable},
        {Code::cannotConnectToHost, unreachable},
        {Code::dnsLookupFailed, unreachable},
        {Code::secureConnectionFailed, insecure},
        {Code::serverCertificateUntrusted, insecure},
        {Code::serverCertificateHasBadDate, insecure},
        {Code::serverCertificateNotYetValid, insecure},
        {Code::serverCertificateHasUnknownRoot, insecure},
        {Code::clientCertificateRejected, insecure},
        {Code::appTransportSecurityRequiresSecureConnection,
         ZorvaError::insecureEndpoint("Linux blocked this plain-HTTP connection.")},
        {Code::badServerResponse, ZorvaError::network("The transport said no.")},
        {Code::unknown, ZorvaError::network("The transport said no.")},
        {Code::httpTooManyRedirects, ZorvaError::network("The transport said no.")},
    };
    for (const auto &c : cases) {
        const URLError failure(c.code, "The transport said no.");
        EXPECT_EQ(ZorvaError::wrap(failure), c.expected) << static_cast<int>(c.code);
        EXPECT_EQ(ZorvaError::wrap(thrown(failure)), c.expected) << static_cast<int>(c.code);
    }
}

TEST(ZorvaErrorWrap, URLLoadingDescriptionIsKeptWholeButRedacted) {
    const std::string longSentence = "The request failed. " + std::string(400, 'x');
    EXPECT_EQ(ZorvaError::wrap(URLError(URLError::Code::badURL, longSentence)),
              ZorvaError::network(longSentence));
    EXPECT_EQ(ZorvaError::wrap(URLError(URLError::Code::badURL,
                                        "Bad URL https://h/v1?key=abcdefghijkl was refused.")),
              ZorvaError::network("Bad URL https://h/v1?key=" + bullets + " was refused."));
}

TEST(ZorvaErrorWrap, DecodingFailureKeepsItsContextCutAndRedacted) {
    const DecodingError failure = DecodingError::keyNotFound("choices.0", "delta");
    EXPECT_EQ(ZorvaError::wrap(failure),
              ZorvaError::decoding("No value associated with key \u201Cdelta\u201D."));
    EXPECT_EQ(ZorvaError::wrap(thrown(failure)), ZorvaError::wrap(failure));

    const auto withText = [](std::string description) {
        return DecodingError::dataCorrupted("", std::move(description));
    };
    const std::string longText(500, 'd');
    EXPECT_EQ(ZorvaError::wrap(withText(longText)), ZorvaError::decoding(std::string(300, 'd')));
    EXPECT_EQ(ZorvaError::wrap(withText("body was sk-ant-api03-AAAAAAAAAAAAAAAA here")),
              ZorvaError::decoding("body was sk-ant-" + bullets + " here"));
}

TEST(ZorvaErrorWrap, AnyOtherFailureIsAnInternalFailure) {
    EXPECT_EQ(ZorvaError::wrap(std::runtime_error("disk full")),
              ZorvaError::internalFailure("disk full"));
    EXPECT_EQ(ZorvaError::wrap(thrown(std::out_of_range("index 7"))),
              ZorvaError::internalFailure("index 7"));
    EXPECT_EQ(ZorvaError::wrap(std::runtime_error("Authorization: Bearer abc123def456 failed")),
              ZorvaError::internalFailure("Authorization: Bearer " + bullets + " failed"));
    EXPECT_EQ(ZorvaError::wrap(std::runtime_error(std::string(301, 'e'))),
              ZorvaError::internalFailure(std::string(300, 'e')));
    // Characters are user-perceived: a flag is one character of eight bytes.
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    std::string flags;
    for (int i = 0; i < 301; ++i) {
        flags += flag;
    }
    const auto cut = ZorvaError::wrap(std::runtime_error(flags));
    EXPECT_EQ(text::characterCount(*cut.text()), 300u);
    EXPECT_EQ(cut.text()->size(), 300u * flag.size());

    const ZorvaError fixed = ZorvaError::wrap(thrown(42));
    EXPECT_EQ(fixed.errorCase(), ZorvaError::Case::internalFailure);
    EXPECT_FALSE(fixed.message().empty());
    EXPECT_EQ(ZorvaError::wrap(std::exception_ptr()), fixed);
    EXPECT_EQ(ZorvaError::wrap(std::runtime_error("")), fixed);
}

TEST(ZorvaErrorWrap, AKeyAcrossTheCutLeavesNoHeadVisible) {
    // The key starts at character 292, so a cut at 300 before redaction would leave
    // "sk-ant-a", which no rule recognises.
    const std::string filler(291, '.');
    const std::string text = filler + " sk-ant-abcdefghijklmnopqrstuvwxyz0123 trailing";
    const std::string expected = filler + " sk-ant-\u2022";
    EXPECT_EQ(ZorvaError::wrap(std::runtime_error(text)), ZorvaError::internalFailure(expected));
    EXPECT_EQ(ZorvaError::wrap(DecodingError::dataCorrupted("", text)),
              ZorvaError::decoding(expected));
    EXPECT_EQ(text::characterCount(expected), 300u);

    // A header whose value straddles the cut.
    const std::string header = std::string(272, '.') + " Authorization: Bearer abcdef1234567890";
    const auto wrapped = ZorvaError::wrap(std::runtime_error(header));
    EXPECT_EQ(wrapped.text()->find("abc"), std::string::npos) << *wrapped.text();
    EXPECT_LE(text::characterCount(*wrapped.text()), 300u);
}

// ---- HTTP errors ----

TEST(ZorvaErrorHTTP, MapsByStatusCodeAndMessage) {
    using Text = std::optional<std::string>;
    struct Case {
        std::int64_t status;
        Text code;
        Text message;
        std::optional<double> retryAfter;
        Text model;
        ZorvaError expected;
    };
    const std::nullopt_t none = std::nullopt;
    const Case cases[] = {
        {400, "context_length_exceeded", none, none, none, ZorvaError::contextTooLong()},
        {400, "Context_Length_Exceeded", "Too big.", none, none,
         ZorvaError::contextTooLong("Too big.")},
        {422, none, "This exceeds the maximum context of the model", none, "m",
         ZorvaError::contextTooLong("This exceeds the maximum context of the model")},
        {400, none, "Prompt is too long", none, none,
         ZorvaError::contextTooLong("Prompt is too long")},
        {400, none, "context window exceeded", none, none,
         ZorvaError::contextTooLong("context window exceeded")},
        {400, none, "too many tokens", none, none, ZorvaError::contextTooLong("too many tokens")},
        {400, "model_not_found", "No such model.", none, "gpt-9",
         ZorvaError::modelNotFound("gpt-9")},
        {422, none, "x is not a valid model ID", none, "x", ZorvaError::modelNotFound("x")},
        {400, "model_not_found", "No such model.", none, none,
         ZorvaError::invalidRequest("No such model.")},
        {400, "content_policy_violation", "Rejected.", none, none,
         ZorvaError::contentFiltered("Rejected.")},
        {400, none, "Blocked by content management policy", none, none,
         ZorvaError::contentFiltered("Blocked by content management policy")},
        {400, "invalid_request_error", "Unknown field.", none, none,
         ZorvaError::invalidRequest("Unknown field.")},
        {400, none, none, none, none,
         ZorvaError::invalidRequest("The provider rejected the request (HTTP 400).")},
        {422, "bad", none, none, none,
         ZorvaError::invalidRequest("The provider rejected the request (HTTP 422).")},
        {401, "invalid_api_key", "Invalid key.", none, none,
         ZorvaError::unauthorized("Invalid key.")},
        {401, none, none, none, none, ZorvaError::unauthorized()},
        {402, none, "Top up.", none, none, ZorvaError::quotaExceeded("Top up.")},
        {403, none, "Input was flagged.", none, none,
         ZorvaError::contentFiltered("Input was flagged.")},
        {403, "moderation", none, none, none, ZorvaError::contentFiltered()},
        {403, "permission_denied", "No access.", none, none, ZorvaError::forbidden("No access.")},
        {404, none, "The model gpt-9 does not exist", none, "gpt-9",
         ZorvaError::modelNotFound("gpt-9")},
        {404, none, "The model gpt-9 does not exist", none, none,
         ZorvaError::invalidRequest("The model gpt-9 does not exist")},
        {404, none, "No route.", none, "gpt-9", ZorvaError::invalidRequest("No route.")},
        {404, none, none, none, none,
         ZorvaError::invalidRequest("The endpoint was not found (HTTP 404).")},
        {408, none, "Too slow.", 5.0, none, ZorvaError::timeout()},
        {413, none, "Body too large.", none, none, ZorvaError::contextTooLong("Body too large.")},
        {413, none, none, none, none, ZorvaError::contextTooLong()},
        {429, "insufficient_quota", "You exceeded your quota.", 3.0, none,
         ZorvaError::quotaExceeded("You exceeded your quota.")},
        {429, none, "Check your billing details.", none, none,
         ZorvaError::quotaExceeded("Check your billing details.")},
        {429, none, "Your credit balance is too low.", none, none,
         ZorvaError::quotaExceeded("Your credit balance is too low.")},
        {429, "rate_limit_exceeded", "Slow down.", 2.5, none,
         ZorvaError::rateLimited(2.5, "Slow down.")},
        {429, none, none, none, none, ZorvaError::rateLimited()},
        {503, none, "Busy.", 1.0, none, ZorvaError::overloaded("Busy.")},
        {529, "overloaded_error", none, none, none, ZorvaError::overloaded()},
        {418, none, "I'm a teapot.", none, none, ZorvaError::server(418, "I'm a teapot.")},
        {500, none, none, none, none, ZorvaError::server(500)},
        {502, none, "", none, none, ZorvaError::server(502, "")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mapHTTPError(c.status, c.code, c.message, c.retryAfter, c.model), c.expected)
            << c.status << " " << c.code.value_or("-") << " " << c.message.value_or("-");
    }
}

TEST(ZorvaErrorHTTP, ProbeSeesTheWholeMessageBeforeCutting) {
    const std::string message = std::string(4500, 'a') + " prompt is too long";
    const ZorvaError error = mapHTTPError(400, std::nullopt, message, std::nullopt, std::nullopt);
    EXPECT_EQ(error, ZorvaError::contextTooLong(std::string(400, 'a')));
}

TEST(ZorvaErrorHTTP, LongMessageIsRedactedAndCut) {
    const std::string key = "sk-proj-" + std::string(40, 'K');
    const std::string message =
        "Incorrect API key provided: " + key + ". " + std::string(5000, 'z');
    const ZorvaError error = mapHTTPError(401, std::nullopt, message, std::nullopt, std::nullopt);
    ASSERT_TRUE(error.text());
    EXPECT_EQ(error.text()->find("KKKK"), std::string::npos);
    EXPECT_EQ(text::characterCount(*error.text()), 400u);
    EXPECT_EQ(error.text()->rfind("Incorrect API key provided: sk-proj-" + bullets + ". zzz", 0),
              0u);
}

TEST(ZorvaErrorHTTP, KeyAcrossTheFirstCutStaysHidden) {
    // Masking shrinks the first 4000 characters to a few hundred, so their end shows; the cut
    // at 4000 falls inside a key and leaves "sk-ant-BBBBB", which the rules do not recognise.
    std::string message;
    for (int i = 0; i < 19; ++i) {
        message += "sk-" + std::string(196, 'A') + " ";
    }
    message += "sk-" + std::string(184, 'A') + " ";
    ASSERT_EQ(message.size(), 3988u);
    message += "sk-ant-" + std::string(40, 'B') + " end";
    const ZorvaError error = mapHTTPError(500, std::nullopt, message, std::nullopt, std::nullopt);
    ASSERT_TRUE(error.text());
    EXPECT_EQ(error.text()->find('B'), std::string::npos) << *error.text();
    std::string masked;
    for (int i = 0; i < 20; ++i) {
        masked += "sk-" + bullets + " ";
    }
    EXPECT_EQ(*error.text(), masked);
}

// ---- coded form ----

TEST(ZorvaErrorCoding, WritesOneKeyPerCase) {
    struct Case {
        ZorvaError error;
        const char *json;
    };
    const Case cases[] = {
        {ZorvaError::missingCredential(ProviderKind::openRouter),
         R"({"missingCredential":{"_0":"openRouter"}})"},
        {ZorvaError::unauthorized(), R"({"unauthorized":{}})"},
        {ZorvaError::unauthorized(""), R"({"unauthorized":{"_0":""}})"},
        {ZorvaError::forbidden("f"), R"({"forbidden":{"_0":"f"}})"},
        {ZorvaError::rateLimited(), R"({"rateLimited":{}})"},
        {ZorvaError::rateLimited(2.5, "m"), R"({"rateLimited":{"message":"m","retryAfter":2.5}})"},
        {ZorvaError::quotaExceeded("q"), R"({"quotaExceeded":{"_0":"q"}})"},
        {ZorvaError::modelNotFound("m"), R"({"modelNotFound":{"_0":"m"}})"},
        {ZorvaError::contextTooLong(), R"({"contextTooLong":{}})"},
        {ZorvaError::contentFiltered("c"), R"({"contentFiltered":{"_0":"c"}})"},
        {ZorvaError::invalidRequest("i"), R"({"invalidRequest":{"_0":"i"}})"},
        {ZorvaError::overloaded(), R"({"overloaded":{}})"},
        {ZorvaError::server(502), R"({"server":{"status":502}})"},
        {ZorvaError::server(500, "s"), R"({"server":{"message":"s","status":500}})"},
        {ZorvaError::network("n"), R"({"network":{"_0":"n"}})"},
        {ZorvaError::timeout(), R"({"timeout":{}})"},
        {ZorvaError::insecureEndpoint("e"), R"({"insecureEndpoint":{"_0":"e"}})"},
        {ZorvaError::decoding("d"), R"({"decoding":{"_0":"d"}})"},
        {ZorvaError::protocolViolation("p"), R"({"protocolViolation":{"_0":"p"}})"},
        {ZorvaError::unsupported("u"), R"({"unsupported":{"_0":"u"}})"},
        {ZorvaError::local("l"), R"({"local":{"_0":"l"}})"},
        {ZorvaError::internalFailure("x"), R"({"internalFailure":{"_0":"x"}})"},
        {ZorvaError::cancelled(), R"({"cancelled":{}})"},
    };
    for (const auto &c : cases) {
        const JSONValue json = c.error.toJSON();
        EXPECT_EQ(json.serialized(), c.json);
        const auto parsed = JSONValue::parse(json.serialized());
        ASSERT_TRUE(parsed) << c.json;
        const ZorvaError back = ZorvaError::fromJSON(*parsed);
        EXPECT_EQ(back, c.error) << c.json;
        EXPECT_EQ(back.message(), c.error.message()) << c.json;
    }
    // JSON has no infinity: such a wait is left out, never written as null.
    EXPECT_EQ(
        ZorvaError::rateLimited(std::numeric_limits<double>::infinity()).toJSON().serialized(),
        R"({"rateLimited":{}})");
}

TEST(ZorvaErrorCoding, ReadingIgnoresOtherKeysAndNulls) {
    struct Case {
        const char *json;
        ZorvaError expected;
    };
    const Case cases[] = {
        {R"({"rateLimited":{}})", ZorvaError::rateLimited()},
        {R"({"rateLimited":{"retryAfter":null,"message":null}})", ZorvaError::rateLimited()},
        {R"({"timeout":{},"note":1})", ZorvaError::timeout()},
        {R"({"unauthorized":{"_0":null}})", ZorvaError::unauthorized()},
        {R"({"server":{"status":503,"extra":true}})", ZorvaError::server(503)},
        {R"({"cancelled":{"_0":"ignored"}})", ZorvaError::cancelled()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZorvaError::fromJSON(*JSONValue::parse(c.json)), c.expected) << c.json;
    }
}

TEST(ZorvaErrorCoding, ReadFailures) {
    struct Case {
        const char *json;
        DecodingError::Kind kind;
        const char *description; // checked when set
    };
    const char *keyCount = "Invalid number of keys found, expected one.";
    const Case cases[] = {
        {R"({"network":{"_0":"n"},"timeout":{}})", DecodingError::Kind::typeMismatch, keyCount},
        {R"({})", DecodingError::Kind::typeMismatch, keyCount},
        {R"({"Network":{"_0":"n"}})", DecodingError::Kind::typeMismatch, keyCount},
        {R"("timeout")", DecodingError::Kind::typeMismatch, nullptr},
        {R"({"timeout":null})", DecodingError::Kind::typeMismatch, nullptr},
        {R"({"timeout":[]})", DecodingError::Kind::typeMismatch, nullptr},
        {R"({"network":{}})", DecodingError::Kind::keyNotFound, nullptr},
        {R"({"network":{"_0":null}})", DecodingError::Kind::valueNotFound, nullptr},
        {R"({"network":{"_0":5}})", DecodingError::Kind::typeMismatch, nullptr},
        {R"({"missingCredential":{}})", DecodingError::Kind::keyNotFound, nullptr},
        {R"({"missingCredential":{"_0":"OpenAI"}})", DecodingError::Kind::dataCorrupted, nullptr},
        {R"({"server":{"message":"m"}})", DecodingError::Kind::keyNotFound, nullptr},
        {R"({"server":{"status":502.5}})", DecodingError::Kind::dataCorrupted, nullptr},
        {R"({"rateLimited":{"retryAfter":"soon"}})", DecodingError::Kind::typeMismatch, nullptr},
    };
    for (const auto &c : cases) {
        try {
            (void)ZorvaError::fromJSON(*JSONValue::parse(c.json));
            ADD_FAILURE() << "read " << c.json;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json;
            if (c.description != nullptr) {
                EXPECT_EQ(error.debugDescription(), c.description) << c.json;
            }
        }
    }
}

class DescribedFailure final : public std::exception, public LocalizedError {
public:
    explicit DescribedFailure(std::optional<std::string> description)
        : m_description(std::move(description)) {}
    [[nodiscard]] const char *what() const noexcept override { return "plain text"; }
    [[nodiscard]] std::optional<std::string> errorDescription() const override {
        return m_description;
    }

private:
    std::optional<std::string> m_description;
};

TEST(ZorvaError, WrapLocalKeepsOursAndMakesTheRestLocal) {
    struct Case {
        std::exception_ptr failure;
        ZorvaError expected;
    };
    const Case cases[] = {
        {std::make_exception_ptr(ZorvaError::timeout()), ZorvaError::timeout()},
        {std::make_exception_ptr(CancellationError()), ZorvaError::cancelled()},
        {std::make_exception_ptr(DescribedFailure("The model is busy.")),
         ZorvaError::local("The model is busy.")},
        {std::make_exception_ptr(DescribedFailure(std::nullopt)), ZorvaError::local("plain text")},
        {std::make_exception_ptr(std::runtime_error("disk gone")), ZorvaError::local("disk gone")},
        {std::make_exception_ptr(42), ZorvaError::local("An unexpected failure occurred.")},
        {std::exception_ptr(), ZorvaError::local("An unexpected failure occurred.")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZorvaError::wrapLocal(c.failure), c.expected) << c.expected.message();
    }
    EXPECT_EQ(ZorvaError::wrapLocal(std::runtime_error("x")).errorCase(), ZorvaError::Case::local);
}

} // namespace zorvaErrorTests
} // namespace
} // namespace zorva::core
