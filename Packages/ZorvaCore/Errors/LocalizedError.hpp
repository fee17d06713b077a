#pragma once

#include <optional>
#include <string>

namespace zorva::core {

// A failure that can offer a sentence for the user; absent when it has none to give.
class LocalizedError {
public:
    virtual ~LocalizedError() = default;
    [[nodiscard]] virtual std::optional<std::string> errorDescription() const = 0;

protected:
    LocalizedError() = default;
    LocalizedError(const LocalizedError &) = default;
    LocalizedError &operator=(const LocalizedError &) = default;
};

} // namespace zorva::core
