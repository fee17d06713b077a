/*
 * Checks a stored endpoint profile from validation through coding to comparison. Validation
 * applies the endpoint policy to the base address first and then inspects the extra headers,
 * throwing a ZorvaError at the first stage that fails. The coding tests fix the JSON keys and
 * which of them are required, which matters because profiles also go into export files. Comparison
 * and hashing must agree with each other, including for text that differs only in Unicode
 * composition. The tests start from one helper that fills in fixed values, so each case states
 * just what it varies.
 */
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {
namespace endpointProfileTests {

// Builds a profile with fixed identity and date. The half second in createdAt is deliberate input
// for the coding test, where ISO-8601 dates drop it. The default model is left unset.
EndpointProfile profile(std::string baseURL, std::map<std::string, std::string> headers = {},
                        bool allowInsecureHTTP = false) {
    return EndpointProfile{
        .id = "lab-server",
        .name = "Lab server",
        .baseURL = std::move(baseURL),
        .allowInsecureHTTP = allowInsecureHTTP,
        .extraHeaders = std::move(headers),
        .createdAt = dates::fromSecondsSinceReferenceDate(740'000'000.5),
    };
}

// Turns the thrown error into a value that can be compared. An accepted profile gives an empty
// optional, which equals no error, so an expected refusal that never comes fails the comparison.
// Exceptions of other types pass through.
std::optional<ZorvaError> refusal(const EndpointProfile &candidate) {
    try {
        (void)candidate.validated();
    } catch (const ZorvaError &error) {
        return error;
    }
    return std::nullopt;
}

TEST(EndpointProfile, ValidatesTheBaseAddressUnderTheEndpointPolicy) {
    const auto valid = profile(" https://llm.example.com/v1 ");
    // Comparing with a direct policy call ties the profile to the same rules; the literal on the
    // next line guards against both being wrong together.
    EXPECT_EQ(valid.validated(), EndpointPolicy::validate(valid.baseURL, InsecureHTTP::refused));
    EXPECT_EQ(valid.validated().string(), "https://llm.example.com/v1");
    EXPECT_EQ(valid.baseURL, " https://llm.example.com/v1 ") << "kept as typed";

    EXPECT_EQ(refusal(profile("http://192.168.1.20:8000/v1")),
              ZorvaError::insecureEndpoint(
                  "Plain HTTP sends your prompts and key unencrypted. Use https, or explicitly "
                  "allow insecure HTTP for a server on your own network."));
    // The same address as in the refusal above passes once the profile's own flag is set, which
    // shows that the flag reaches the policy.
    EXPECT_EQ(profile("http://192.168.1.20:8000/v1", {}, true).validated().string(),
              "http://192.168.1.20:8000/v1");
    // The address is checked before the headers.
    EXPECT_EQ(refusal(profile("ftp://files.example.com", {{"Authorization", "Bearer x"}}, true)),
              ZorvaError::invalidRequest("Only https (or local http) endpoints are supported."));
}

TEST(EndpointProfile, ExtraHeadersCarryNoCredentialsAndNoLineBreaks) {
    const auto nameMessage = [](const std::string &name) {
        return "\u201C" + name + "\u201D is not a valid header name.";
    };
    // The name is quoted as the user typed it, with its spaces and case, even though matching
    // ignores both: " AUTHORIZATION " is recognised and reported with its spaces.
    const auto credentialsMessage = [](const std::string &name) {
        return "Put credentials in the API key field, not in the \u201C" + name + "\u201D header.";
    };
    const std::string controls = "Header values cannot contain line breaks or control characters.";

    // Names may be surrounded by spaces, tabs and even Unicode spaces, because these are trimmed
    // before the check. Values may be empty or hold non-ASCII text, and the C1 controls U+0085 and
    // U+009F are let through, unlike the ASCII controls refused below.
    for (const auto &[name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-Team-ID", "team-42"},
             {"x_trace", "1"},
             {"  X-Spaced\t", "ok"},
             {"\u00A0X-NoBreakSpace\u2003", "ok"},
             {"OpenAI-Organization", "org-1"},
             {"X-Empty", ""},
             {"X-Text", "Grüße \u2014 \u00E9t\u00E9"},
             {"X-C1", "\u0085\u009F"},
         }) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW((void)profile("https://h.example/v1", {{name, value}}).validated());
    }

    // Within a name, only letters, digits, hyphens and underscores appear among the accepted rows;
    // a dot, colon, inner space or umlaut is refused. A trailing newline is not trimmed like a
    // trailing tab. In values even a tab is refused. The NUL row passes a length of 3 because the
    // string would otherwise end at the zero byte, and the last row shows that one good header
    // does not excuse a bad one.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> refused{
        {{{"", "x"}}, nameMessage("")},
        {{{"   ", "x"}}, nameMessage("   ")},
        {{{"X Team", "x"}}, nameMessage("X Team")},
        {{{"x.team", "x"}}, nameMessage("x.team")},
        {{{"X-Team:", "x"}}, nameMessage("X-Team:")},
        {{{"X-Team\n", "x"}}, nameMessage("X-Team\n")},
        {{{"X-Fake\r\nAuthorization", "x"}}, nameMessage("X-Fake\r\nAuthorization")},
        {{{"X-\u00DCmlaut", "x"}}, nameMessage("X-\u00DCmlaut")},
        {{{"Authorization", "Bearer sk-x"}}, credentialsMessage("Authorization")},
        {{{" AUTHORIZATION ", "x"}}, credentialsMessage(" AUTHORIZATION ")},
        {{{"x-api-key", "x"}}, credentialsMessage("x-api-key")},
        {{{"X-API-Key", "x"}}, credentialsMessage("X-API-Key")},
        {{{"Api-Key", "x"}}, credentialsMessage("Api-Key")},
        {{{"Proxy-Authorization", "x"}}, credentialsMessage("Proxy-Authorization")},
        {{{"cookie", "a=b"}}, credentialsMessage("cookie")},
        {{{"Set-Cookie", "a=b"}}, credentialsMessage("Set-Cookie")},
        {{{"X-Goog-Api-Key", "x"}}, credentialsMessage("X-Goog-Api-Key")},
        {{{"Host", "evil.example"}}, credentialsMessage("Host")},
        {{{"CONTENT-LENGTH", "0"}}, credentialsMessage("CONTENT-LENGTH")},
        {{{"X-Trace", "a\tb"}}, controls},
        {{{"X-Trace", "a\nInjected: 1"}}, controls},
        {{{"X-Trace", "a\r"}}, controls},
        {{{"X-Trace", std::string("a\0b", 3)}}, controls},
        {{{"X-Trace", "a\x7F"}}, controls},
        {{{"X-Fine", "ok"}, {"X-Trace", "\x1B[0m"}}, controls},
    };
    for (const auto &[headers, message] : refused) {
        SCOPED_TRACE(::testing::PrintToString(headers));
        EXPECT_EQ(refusal(profile("https://h.example/v1", headers)),
                  ZorvaError::invalidRequest(message));
    }
}

TEST(EndpointProfile, KeepsItsCodedForm) {
    auto withHeaders = profile("http://localhost:8080/v1", {{"X-Team-ID", "42"}}, true);
    // One profile has a default model and the other has none, so the loop covers the optional
    // field both present and absent.
    withHeaders.defaultModelID = "llama-3.1-8b";
    const auto plain = profile("https://h.example/v1");

    for (const auto &original : {withHeaders, plain}) {
        const auto json = encode(original);
        // Goes through serialized text and back, so number and string formatting are tested along
        // with the object mapping.
        EXPECT_EQ(decode<EndpointProfile>(*JSONValue::parse(json.serialized())), original);
        // Export files write ISO-8601 dates, which keep whole seconds.
        const CodingOptions iso{DateEncoding::iso8601};
        auto wholeSeconds = original;
        wholeSeconds.createdAt = dates::fromSecondsSinceReferenceDate(740'000'000);
        EXPECT_EQ(decode<EndpointProfile>(encode(original, iso), iso), wholeSeconds);
    }

    const auto json = encode(plain);
    // Keys come out in alphabetical order. The unset defaultModelID is left out rather than
    // written as null, while the empty header map is still written.
    EXPECT_EQ(
        json.serialized(),
        R"({"allowInsecureHTTP":false,"baseURL":"https://h.example/v1","createdAt":740000000.5,)"
        R"("extraHeaders":{},"id":"lab-server","name":"Lab server"})");

    // A null optional reads as unset and an unknown key is skipped, so the result equals the
    // profile that had neither.
    auto withNull = *JSONValue::parse(json.serialized());
    withNull.set("defaultModelID", nullptr);
    withNull.set("futureField", "ignored");
    EXPECT_EQ(decode<EndpointProfile>(withNull), plain);

    // Removing any one of these keys must fail the decode; none falls back to a default, not even
    // the flag or the header map.
    for (const std::string key :
         {"id", "name", "baseURL", "allowInsecureHTTP", "extraHeaders", "createdAt"}) {
        SCOPED_TRACE(key);
        auto object = *json.objectValue();
        object.erase(key);
        EXPECT_THROW((void)decode<EndpointProfile>(JSONValue(object)), DecodingError);
    }
    // Header values must be strings: the number 3 is rejected, not converted to text.
    auto wrongHeader = *JSONValue::parse(json.serialized());
    wrongHeader.set("extraHeaders", JSONValue::object({{"X-Count", 3}}));
    EXPECT_THROW((void)decode<EndpointProfile>(wrongHeader), DecodingError);
}

TEST(EndpointProfile, ComparesAndHashesByEveryField) {
    const auto base = profile("https://h.example/v1", {{"X-A", "1"}});
    // One copy for each field, changed one at a time below. A field added to the profile needs its
    // own entry here and a larger count, or an equality that forgets it would go unnoticed.
    std::vector<EndpointProfile> changed(7, base);
    changed[0].id = "other";
    changed[1].name = "Other";
    changed[2].baseURL = "https://h.example/v2";
    changed[3].defaultModelID = "m";
    changed[4].allowInsecureHTTP = true;
    changed[5].extraHeaders["X-B"] = "2";
    changed[6].createdAt = dates::adding(base.createdAt, 1);
    for (const auto &other : changed) {
        EXPECT_NE(other, base);
    }
    // The two names look the same but differ in bytes: one is e followed by a combining accent,
    // the other a single precomposed letter. They compare equal, so their hashes must match too,
    // or unordered containers would treat them as separate keys.
    auto nfd = base;
    nfd.name = "Cafe\u0301";
    auto nfc = base;
    nfc.name = "Caf\u00E9";
    EXPECT_EQ(nfd, nfc);
    EXPECT_EQ(std::hash<EndpointProfile>{}(nfd), std::hash<EndpointProfile>{}(nfc));
    // Header values compare the same way.
    nfd.extraHeaders["X-Team"] = "Cafe\u0301";
    nfc.extraHeaders["X-Team"] = "Caf\u00E9";
    EXPECT_EQ(nfd, nfc);
    EXPECT_EQ(std::hash<EndpointProfile>{}(nfd), std::hash<EndpointProfile>{}(nfc));
}

} // namespace endpointProfileTests
} // namespace
} // namespace zorva::core
