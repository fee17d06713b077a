#pragma once

#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::providers {

// The secret texts one request keeps out of everything it lets out: the key its producer read.
// One per stream, shared by the stream's failure path and the producer.
class SecretBox {
public:
    // An empty text is ignored; a repeated one is kept twice.
    void add(std::string secret);
    // A copy of the texts added so far, in order.
    [[nodiscard]] std::vector<std::string> read() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_stored;
};

namespace Secrets {

// "•••": what every secret occurrence becomes.
inline constexpr std::string_view mask = "\u2022\u2022\u2022";

// The text with every whole occurrence of a secret of more than 3 characters masked, any run of
// 8 or more characters of a secret (cut at either end or with a middle elided, core::KeyMask)
// and a secret of more than 7 characters cut off at the text's end masked too, then redacted,
// and any part of a vendor key left in it masked down to its prefix and last four characters.
[[nodiscard]] std::string scrub(std::string_view text, const std::vector<std::string> &secrets);
// The same case with every text it carries scrubbed; the other payloads stay.
[[nodiscard]] core::ZorvaError scrub(const core::ZorvaError &error,
                                     const std::vector<std::string> &secrets);

} // namespace Secrets
} // namespace zorva::providers
