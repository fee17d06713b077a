#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <gtest/gtest.h>

namespace zorva::core::testing {

// JSON text written in a test; a typo in it fails the test instead of reading as null.
inline JSONValue json(const char *text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JSONValue();
}

} // namespace zorva::core::testing
