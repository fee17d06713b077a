#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zorva::core {
namespace {
namespace redactorTests {

const std::string masked = "\u2022\u2022\u2022";
const std::string eight = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

struct Case {
    std::string input;
    std::string expected;
};

void expectRedacted(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        EXPECT_EQ(Redactor::redact(c.input), c.expected) << c.input;
    }
}

TEST(Redactor, TextWithoutCredentialsIsUnchanged) {
    const std::vector<std::string> texts = {
        "",
        "The model gpt-4o does not exist or you do not have access to it.",
        "curl: (6) Could not resolve host: api.openai.com",
        "Authorization is required for this endpoint.",
        "Bearer abcdefghij",                  // 10 letters, no digit
        "bearer ABCDEFGHIJKLMNO",             // 15 letters, no digit
        "Bearer abc1234",                     // 7 token characters
        "https://example.com/v1?key=abcdefg", // 7 key characters
        R"({"password": "abcde"})",           // 5 characters
        "sk-short and sk-ant-abc",
        "task-abcdefghijklmnopqrstuvwxyz", // "sk-" glued to a word
        "Grüße aus Köln \xF0\x9F\x91\x8B, caf\xC3\xA9 \u2014 line\r\nbreak",
        "bad \xFF\xFE bytes stay",
        "Use your API key from the dashboard; the secret is safe.",
        "monkey=abcdefghijk and tokens=abcdefghijk",
    };
    for (const auto &text : texts) {
        EXPECT_EQ(Redactor::redact(text), text);
    }
}

TEST(Redactor, VendorKeysKeepTheirPrefix) {
    expectRedacted({
        {"key sk-ant-api03-AbCdEfGh_12-xyz here", "key sk-ant-" + masked + " here"},
        {"sk-or-v1-0123456789abcdef0123", "sk-or-v1-" + masked},
        {"sk-proj-AbCd_1234-efgh", "sk-proj-" + masked},
        {"sk-AbCdEfGhIjKlMnOp", "sk-" + masked},
        {"hf_AbCdEfGhIjKlMnOpQr", "hf_" + masked},
        {"gsk_AbCdEfGhIjKlMnOpQr", "gsk_" + masked},
        {"xai-AbCdEfGhIjKlMnOpQr", "xai-" + masked},
        {"csk-AbCdEfGhIjKlMnOpQr", "csk-" + masked},
        {"mstrl_AbCdEfGh_jKlMnOpQr", "mstrl_" + masked},
        {"AIzaSyA1234567890abcdefghij", "AIza" + masked},
        // Each run ends where its allowed characters end.
        {"hf_AbCdEfGhIjKlMnOpQr-tail", "hf_" + masked + "-tail"},
        {"(sk-ant-abcdefgh)", "(sk-ant-" + masked + ")"},
        // Too short for its rule.
        {"sk-ant-abcdefg", "sk-ant-abcdefg"},
        {"sk-AbCdEfGhIjKlMnO", "sk-AbCdEfGhIjKlMnO"},
        {"AIzaSyA1234567890abcdef", "AIzaSyA1234567890abcdef"},
        // Case matters for the vendor rules.
        {"SK-ANT-abcdefghij", "SK-ANT-abcdefghij"},
    });
}

TEST(Redactor, AKeyGluedToAWordIsLeftAlone) {
    for (const char *before : {"x", "7", "_", "-"}) {
        const std::string text = std::string(before) + "sk-ant-api03-AbCdEfGhIjKlMnOp";
        EXPECT_EQ(Redactor::redact(text), text) << before;
    }
}

TEST(Redactor, AuthorizationHeaders) {
    expectRedacted({
        {"Authorization: Bearer abc123def456", "Authorization: Bearer " + masked},
        {"authorization: bearer abcdefghij", "authorization: bearer " + masked},
        {"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic " + masked},
        {R"("Authorization": "Bearer sk-or-v1-0123456789abcdef")",
         R"("Authorization": "Bearer )" + masked + "\""},
        {"Authorization=Token abcdefgh; path=/", "Authorization=Token " + masked + "; path=/"},
        {"Authorization: sk-live-1234567", "Authorization: " + masked},
        {"Authorization: Bearer short", "Authorization: Bearer short"},
        // The word on its own, with a token that qualifies.
        {"Bearer abcdefgh1", "Bearer " + masked},
        {"BEARER ABCDEFGHIJKLMNOP", "BEARER " + masked},
        {"got bearer\teyJhbGciOi.J9x.sig-1 back", "got bearer " + masked + " back"},
        {"unbearer abcdefgh1", "unbearer abcdefgh1"},
    });
}

TEST(Redactor, HeaderNamesAndQueryKeys) {
    expectRedacted({
        {"x-api-key: abcdef", "x-api-key: " + masked},
        {"X-Goog-Api-Key='abcdefghij'", "X-Goog-Api-Key='" + masked + "'"},
        {"api-key: abcde", "api-key: abcde"},
        {"x-api-key: sk-ant-api03-AbCdEfGh", "x-api-key: " + masked},
        {"https://h/v1/models?key=abcdefgh", "https://h/v1/models?key=" + masked},
        {"https://h/v1?alt=sse&KEY=abcdefgh-_12&x=1",
         "https://h/v1?alt=sse&KEY=" + masked + "&x=1"},
        {"https://h/v1?key=AIzaSyA1234567890abcdefghij", "https://h/v1?key=AIza" + masked},
        {"token=abcdefgh1 rest", "token=" + masked + " rest"},
        {"a=1&sig=abc/def+ghi==", "a=1&sig=" + masked + "=="},
        {"?signature=0123456789", "?signature=" + masked},
        {"url ?Token=abcdefg", "url ?Token=abcdefg"},
    });
}

TEST(Redactor, NamedSecrets) {
    expectRedacted({
        {R"({"password": "hunter22"})", R"({"password": ")" + masked + R"("})"},
        {R"({"password": "abcde"})", R"({"password": "abcde"})"},
        {"passwd=abcdefgh&user=me", "passwd=" + masked + "&user=me"},
        {"refresh_token=abcdef&scope=x", "refresh_token=" + masked + "&scope=x"},
        {"client-secret: 'abcdefgh'", "client-secret: '" + masked + "'"},
        {"ACCESSTOKEN:abcdefgh", "ACCESSTOKEN:" + masked},
        {"session_token = abc.def.ghi, next", "session_token = " + masked + ", next"},
        {"api_key=abc123xyz", "api_key=" + masked},
        {"Secret: abcdefgh}", "Secret: " + masked + "}"},
    });
}

TEST(Redactor, RealisticTexts) {
    expectRedacted({
        {R"({"error":{"message":"Incorrect API key provided: sk-proj-abc123DEF456ghi789. You can find your API key at https://platform.openai.com/account/api-keys.","type":"invalid_request_error","code":"invalid_api_key"}})",
         R"({"error":{"message":"Incorrect API key provided: sk-proj-)" + masked +
             R"(. You can find your API key at https://platform.openai.com/account/api-keys.","type":"invalid_request_error","code":"invalid_api_key"}})"},
        {R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"},
        {R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
         R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})"},
        {"POST https://generativelanguage.googleapis.com/v1beta/models/gemini:streamGenerateContent"
         "?alt=sse&key=AIzaSyD-abcdefghijklmnopqrstu",
         "POST https://generativelanguage.googleapis.com/v1beta/models/gemini:streamGenerateContent"
         "?alt=sse&key=AIza" +
             masked},
        {"GET /v1/files?token=eyJhbGciOiJIUzI1NiJ9.payload.sig HTTP/1.1",
         "GET /v1/files?token=" + masked + " HTTP/1.1"},
        {"Authorization: Bearer sk-AbCdEfGhIjKlMnOpQrStUv\r\nContent-Type: application/json\r\n",
         "Authorization: Bearer " + masked + "\r\nContent-Type: application/json\r\n"},
        {R"(headers={"x-api-key": "sk-ant-api03-AbCdEfGhIjKl", "anthropic-version": "2023-06-01"})",
         R"(headers={"x-api-key": ")" + masked + R"(", "anthropic-version": "2023-06-01"})"},
        {"Rate limit reached for gpt-4o in organization org-abc on tokens per min (TPM): "
         "Limit 30000, Used 29000.",
         "Rate limit reached for gpt-4o in organization org-abc on tokens per min (TPM): "
         "Limit 30000, Used 29000."},
        {"export HF_TOKEN=hf_AbCdEfGhIjKlMnOpQrSt", "export HF_TOKEN=hf_" + masked},
    });
}

TEST(Redactor, HeaderMaps) {
    const std::map<std::string, std::string> headers = {
        {"Authorization", "Bearer abc"},
        {"X-API-KEY", "k"},
        {"api-key", ""},
        {"Proxy-Authorization", "Basic x"},
        {"Cookie", "a=b"},
        {"set-Cookie", "id=1"},
        {"x-goog-api-key", "AIza"},
        {"Content-Type", "application/json"},
        {"X-Debug", "token=abcdefgh1"},
    };
    const std::map<std::string, std::string> expected = {
        {"Authorization", masked},
        {"X-API-KEY", masked},
        {"api-key", masked},
        {"Proxy-Authorization", masked},
        {"Cookie", masked},
        {"set-Cookie", masked},
        {"x-goog-api-key", masked},
        {"Content-Type", "application/json"},
        {"X-Debug", "token=" + masked},
    };
    EXPECT_EQ(Redactor::redact(headers), expected);
    EXPECT_EQ(Redactor::sensitiveHeaders.size(), 7u);
}

TEST(Redactor, MaskedKeys) {
    const std::vector<Case> cases = {
        {"", "\u2022\u2022\u2022\u2022"},
        {"abc", "\u2022\u2022\u2022\u2022"},
        {"abcdefghijkl",
         "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
        {" \n abcdefghijkl\r\n",
         "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
        {"abcdefghijklm", eight + "jklm"},
        {"  abcdefghijklm\n", eight + "jklm"},
        {"sk-ant-api03-abcdefgh", "sk-ant-" + eight + "efgh"},
        {"sk-or-v1-0123456789", "sk-or-" + eight + "6789"},
        {"sk-proj-0123456789", "sk-" + eight + "6789"},
        {"sk-0123456789abc", "sk-" + eight + "9abc"},
        {"xai-0123456789abc", "xai-" + eight + "9abc"},
        {"csk-0123456789abc", "csk-" + eight + "9abc"},
        {"mstrl_0123456789", "mstrl_" + eight + "6789"},
        {"AIzaSy0123456789", "AIza" + eight + "6789"},
        {"hf_0123456789abc", eight + "9abc"},
        {"gsk_0123456789abc", eight + "9abc"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Redactor::mask(c.input), c.expected) << c.input;
    }
}

TEST(Redactor, KeyFragmentsKeepTheirPrefixAndLastFour) {
    const std::vector<Case> cases = {
        {"(sk-or-v1-0123456789**cdef)", "(sk-or-v1-" + masked + "cdef)"},
        // The longer prefix's characters end the run early; the shorter prefix's go on.
        {"key sk-or-v1-ab_cd****wxyz here", "key sk-" + masked + "wxyz here"},
        {"use sk-1234 or task-manager", "use sk-1234 or task-manager"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Redactor::maskKeyFragments(c.input), c.expected) << c.input;
    }
}

TEST(Redactor, LongCredentialsAreMaskedWhole) {
    // Long enough to overflow the matcher's backtracking stack if a rule kept state per
    // character.
    const std::string run(500000, 'a');
    expectRedacted({
        {"sk-" + run, "sk-" + masked},
        {"bearer " + run + "1", "bearer " + masked},
        {"password=" + run, "password=" + masked},
    });
}

TEST(Redactor, SensitiveKeysOfNumbersAndTextsAreMasked) {
    const JSONValue input = JSONValue::object({
        {"query", "q"},
        {"x-api-key", "k"},
        {"nested", JSONValue::object({{"Authorization", "a"}, {"ok", "fine"}})},
        {"max_tokens", 1},
        {"token_count", 2},
        {"tokenizer", "bpe"},
        {"refreshToken", nullptr},
        {"secretFlag", true},
        {"credentials", JSONValue::object({{"user", "u"}, {"passwd", "p"}})},
        {"cookies", JSONValue::array({"c1"})},
        {"API_KEY", 7},
        {"SessionCookie", "s"},
        {"outputTokens", 9},
    });
    const JSONValue expected = JSONValue::object({
        {"query", "q"},
        {"x-api-key", masked},
        {"nested", JSONValue::object({{"Authorization", masked}, {"ok", "fine"}})},
        {"max_tokens", 1},
        {"token_count", masked},
        {"tokenizer", masked},
        {"refreshToken", nullptr},
        {"secretFlag", true},
        {"credentials", JSONValue::object({{"user", "u"}, {"passwd", masked}})},
        {"cookies", JSONValue::array({"c1"})},
        {"API_KEY", masked},
        {"SessionCookie", masked},
        {"outputTokens", 9},
    });
    EXPECT_EQ(Redactor::redactSensitiveKeys(input), expected);
    EXPECT_EQ(Redactor::redactSensitiveKeys(JSONValue::array({input, "password"})),
              JSONValue::array({expected, "password"}));
    EXPECT_EQ(Redactor::redactSensitiveKeys(JSONValue("token")), JSONValue("token"));
}

TEST(Redactor, ConcurrentCallersGetTheirOwnResults) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string key = "sk-" + std::string(20, static_cast<char>('a' + t));
            const std::string text = "thread " + std::to_string(t) + " uses " + key;
            const std::string expected = "thread " + std::to_string(t) + " uses sk-" + masked;
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(Redactor::redact(text), expected);
            }
        });
    }
}

} // namespace redactorTests
} // namespace
} // namespace zorva::core
