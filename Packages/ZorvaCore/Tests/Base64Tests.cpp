/*
 * The tests pin the Base64 text form in both directions, first through the raw encode and decode
 * functions and then through the JSON coding layer built for byte vectors. Raw decoding reports
 * bad text as nullopt, while the JSON layer throws DecodingError.
 */
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Base64.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {
namespace base64Tests {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // RFC 4648, section 10.
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(bytes(plain)), encoded);
        EXPECT_EQ(base64::decode(encoded), bytes(plain)) << encoded;
    }
    // All 256 byte values make 85 full groups and one byte over, so the text ends in padding: 252,
    // 253, 254 give "/P3+" and 255 gives "/w==".
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    const auto text = base64::encode(all);
    EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
    EXPECT_EQ(base64::decode(text), all);
}

TEST(Base64, RefusesAnythingButStrictStandardText) {
    // Padding must be present, complete and last, and neither whitespace nor the URL-safe
    // characters are accepted.
    for (const char *bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n",
                            " Zm9v", "Zm9-", "Zm9_", "Zm9v!A=="}) {
        EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
    }
}

TEST(Base64, BytesCodeAsBase64Text) {
    EXPECT_EQ(encode(bytes("foob")), JSONValue("Zm9vYg=="));
    EXPECT_EQ(decode<std::vector<std::uint8_t>>(JSONValue("Zm9vYg==")), bytes("foob"));
    // Unpadded text, a number and an array of numbers fail alike.
    for (const auto &bad : {JSONValue("Zm9vYg"), JSONValue(12), JSONValue::array({1, 2})}) {
        EXPECT_THROW((void)decode<std::vector<std::uint8_t>>(bad), DecodingError)
            << bad.serialized();
    }
}

} // namespace base64Tests
} // namespace
} // namespace zorva::core
