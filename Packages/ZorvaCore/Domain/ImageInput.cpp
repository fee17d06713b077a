/*
 * Writes an image's bytes and media type to JSON, reads both back as required keys, and compares
 * and hashes the pair.
 */
#include "ZorvaCore/Domain/ImageInput.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <string_view>

namespace zorva::core {

JSONValue ImageInput::toJSON(const CodingOptions &options) const {
    return CodingWriter(options).set("data", data).set("mimeType", mimeType).finish();
}

ImageInput ImageInput::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    auto bytes = in.required<std::vector<std::uint8_t>>("data");
    auto mimeType = in.required<std::string>("mimeType");
    return ImageInput{std::move(bytes), std::move(mimeType)};
}

bool operator==(const ImageInput &a, const ImageInput &b) {
    return a.data == b.data && equalText(a.mimeType, b.mimeType);
}

std::size_t ImageInput::hash() const {
    std::size_t seed = 0;
    // Views the bytes as characters so that the standard string hash can run over them without a
    // copy. The length is passed explicitly, so zero bytes inside the image count as well.
    hashCombine(seed, std::hash<std::string_view>{}(std::string_view(
                          reinterpret_cast<const char *>(data.data()), data.size())));
    hashText(seed, mimeType);
    return seed;
}

} // namespace zorva::core
