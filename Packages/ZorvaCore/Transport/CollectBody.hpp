#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"

#include <cstddef>
#include <stop_token>
#include <string>

namespace zorva::core {

// Reads an error body from a line stream: each line and a line feed, until the text has grown
// past `limit` bytes or the stream ends. Never fails: a failing (or cancelled) stream gives what
// was read. The result may pass the limit by the last line read plus one byte. The stream is
// dropped on return, which ends a transfer that still runs.
[[nodiscard]] std::string collectBody(AsyncStream<std::string> lines, std::size_t limit,
                                      const std::stop_token &stop = {});

} // namespace zorva::core
