#pragma once

#include "ZorvaCore/Transport/HTTPHeaders.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <cstddef>
#include <optional>
#include <string>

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

    [[nodiscard]] std::optional<std::string> value(std::string_view headerName) const {
        return headerFields.value(headerName);
    }
    void setValue(std::string value, std::string_view headerName) {
        headerFields.set(headerName, std::move(value));
    }
};

} // namespace zorva::core
