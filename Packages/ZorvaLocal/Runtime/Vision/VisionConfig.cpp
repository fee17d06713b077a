/*
 * Checks the numbers, flags and pixel settings taken from a model's JSON before the vision code
 * computes with them. Lookups go through ConfigReader::member, which treats null like an absent
 * key, and bad values end in ConfigReader::invalid, which throws. pixelNormalization builds on
 * both: it starts from the caller's defaults and overwrites only what the configuration gives.
 */
#include "ZorvaLocal/Runtime/Vision/VisionConfig.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <cmath>

namespace zorva::local::vision {

// A null or non-object source acts as an empty configuration, so readers built on it fall back to
// their defaults.
const core::JSONValue *ConfigReader::member(const char *key) const {
    if (m_object == nullptr || m_object->objectValue() == nullptr) {
        return nullptr;
    }
    const auto *value = (*m_object)[key];
    return value != nullptr && !value->isNull() ? value : nullptr;
}

void ConfigReader::invalid(const std::string &key) const {
    throw core::ZorvaError::local("The " + m_where + " has an invalid “" + key + "”.");
}

std::int64_t ConfigReader::count(const char *key, std::int64_t limit,
                                 std::optional<std::int64_t> fallback) const {
    const auto *value = member(key);
    if (value == nullptr) {
        if (!fallback) {
            throw core::ZorvaError::local("The " + m_where + " lacks “" + std::string(key) + "”.");
        }
        return *fallback;
    }
    // Comparing the integer with the double refuses fractions: 2.5 cannot equal any whole number.
    // The kind test comes first and keeps out values of other kinds, whatever intValue makes of
    // them.
    const auto number = value->intValue();
    if (value->kind() != core::JSONValue::Kind::number || !number || *number < 1 ||
        *number > limit || static_cast<double>(*number) != *value->doubleValue()) {
        invalid(key);
    }
    return *number;
}

double ConfigReader::number(const char *key, double fallback, double low, double high) const {
    const auto *value = member(key);
    if (value == nullptr) {
        return fallback;
    }
    const auto result =
        value->kind() == core::JSONValue::Kind::number ? value->doubleValue() : std::nullopt;
    // Both bounds are inclusive. The fallback returned above is not checked against them.
    if (!result || !std::isfinite(*result) || *result < low || *result > high) {
        invalid(key);
    }
    return *result;
}

bool ConfigReader::flag(const char *key, bool fallback) const {
    // Unlike count and number this does not throw: a value with no boolean reading gives the
    // fallback.
    const auto *value = member(key);
    return value != nullptr && value->boolValue() ? *value->boolValue() : fallback;
}

PixelNormalization pixelNormalization(const ConfigReader &read,
                                      const PixelNormalization &defaults) {
    PixelNormalization result = defaults;
    if (!read.flag("do_rescale", true)) {
        // A factor of 1 leaves pixel values as they are.
        result.rescale = 1.0;
    } else {
        result.rescale = read.number("rescale_factor", defaults.rescale, 1e-6, 1.0);
    }
    if (!read.flag("do_normalize", true)) {
        // Mean 0 and deviation 1 make (x - mean) / std the identity, and returning here leaves
        // image_mean and image_std unread.
        result.mean = {0, 0, 0};
        result.std = {1, 1, 1};
        return result;
    }
    const auto triple = [&](const char *key, std::array<double, 3> &out, bool positive) {
        const auto *value = read.member(key);
        if (value == nullptr) {
            return;
        }
        const auto *list = value->arrayValue();
        if (list == nullptr || list->size() != 3) {
            read.invalid(key);
        }
        for (std::size_t i = 0; i < 3; ++i) {
            const auto number = (*list)[i].doubleValue();
            // Deviations must exceed 1e-6, which keeps out zero and negative divisors; means may
            // have either sign.
            if (!number || !std::isfinite(*number) || std::abs(*number) > 1e6 ||
                (positive && !(*number > 1e-6))) {
                read.invalid(key);
            }
            out[i] = *number;
        }
    };
    triple("image_mean", result.mean, false);
    triple("image_std", result.std, true);
    return result;
}

} // namespace zorva::local::vision
