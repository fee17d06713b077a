#pragma once

// The frame of an adapter test: a vendor stand-in started for each test and the real transport
// that reaches it.

#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zorva::testsupport {

class WireAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    // Before the server, which opens them when it stops.
    Gate hold;
    Gate gone;
    WireServer server;
    std::shared_ptr<core::HTTPTransport> transport = std::make_shared<core::URLSessionTransport>();
};

} // namespace zorva::testsupport
