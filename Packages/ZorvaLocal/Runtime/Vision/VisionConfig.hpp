#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Vision/ImageTensor.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::local::vision {

// Reads the numbers of a vision configuration that comes from outside: every count must be a
// whole number within its bound. Throws ZorvaError::local naming the field otherwise.
class ConfigReader {
public:
    ConfigReader(const core::JSONValue *object, std::string where)
        : m_object(object)
        , m_where(std::move(where)) {}

    [[nodiscard]] std::int64_t count(const char *key, std::int64_t limit,
                                     std::optional<std::int64_t> fallback = std::nullopt) const;
    [[nodiscard]] double number(const char *key, double fallback, double low, double high) const;
    [[nodiscard]] bool flag(const char *key, bool fallback) const;
    [[nodiscard]] const core::JSONValue *member(const char *key) const;

    [[noreturn]] void invalid(const std::string &key) const;

private:
    const core::JSONValue *m_object;
    std::string m_where;
};

// The rescale and normalisation of an image processor configuration (do_rescale,
// rescale_factor, do_normalize, image_mean, image_std), `defaults` where it gives none.
[[nodiscard]] PixelNormalization pixelNormalization(const ConfigReader &read,
                                                    const PixelNormalization &defaults);

} // namespace zorva::local::vision
