#pragma once

#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zorva::providers::UnsupportedParameter {

// A body key that may be dropped, and other names a vendor's message may use for it.
struct Candidate {
    std::string key;
    std::vector<std::string> aliases;
};

// The key of the candidate a 400 or 422 rejects as unsupported: the one the body's "param"
// names (or a nested field of it), else the longest name the message mentions as a whole word.
[[nodiscard]] std::optional<std::string> detect(const ProviderHTTP::Failure &failure,
                                                const std::vector<Candidate> &candidates);

} // namespace zorva::providers::UnsupportedParameter
