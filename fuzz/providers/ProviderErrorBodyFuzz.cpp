// A vendor's error body, JSON of any shape or not JSON at all: read without failing, and a body
// that is not JSON reads as the empty body.
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderErrorBody.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using zorva::providers::ProviderErrorBody;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const auto body = ProviderErrorBody::parse(bytes);
    const auto document = zorva::core::JSONValue::parse(bytes);
    if (!document ? !(body == ProviderErrorBody{})
                  : !(body == ProviderErrorBody::parse(*document))) {
        __builtin_trap();
    }
    return 0;
}
