#pragma once

#include "ZorvaCore/Errors/URLError.hpp"

#include <curl/curl.h>

namespace zorva::core::detail {

// A failed libcurl transfer as a URL-loading failure, with a sentence for people that carries
// no part of the request. `osError` is the transfer's errno (CURLINFO_OS_ERRNO), 0 when unknown.
[[nodiscard]] URLError urlError(CURLcode code, long osError);
// A failure of the multi handle that drives every transfer of a session.
[[nodiscard]] URLError urlError(CURLMcode code);

} // namespace zorva::core::detail
