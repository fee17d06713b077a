#pragma once

#include "ZorvaCore/Transport/HTTPHeaders.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zorva::core {

// One HTTP request as the transport sends it.
struct URLRequest {
    explicit URLRequest(URL address)
        : url(std::move(address)) {}

    URL url;
    std::string httpMethod = "GET";
    HTTPHeaders headerFields;
    // The bytes of the body; absent for none.
    std::optional<std::string> httpBody;
    // The longest wait for more data of this request, in seconds; absent to use the session's.
    std::optional<double> timeoutInterval;
    // The most bytes of a whole body (send) read before the request fails; absent for no bound.
    // Line streams keep their own per-line limit.
    std::optional<std::size_t> maximumBodyLength;
    // With maximumBodyLength: a longer body is cut there, instead of failing (ask for one byte
    // more than needed to tell a cut body from one that fits).
    bool truncatesLongBody = false;
    // The numeric addresses to connect to for the URL's host instead of looking it up (sessions
    // with a connection guard only).
    std::vector<std::string> pinnedAddresses;

    [[nodiscard]] std::optional<std::string> value(std::string_view headerName) const {
        return headerFields.value(headerName);
    }
    void setValue(std::string value, std::string_view headerName) {
        headerFields.set(headerName, std::move(value));
    }
};

} // namespace zorva::core
