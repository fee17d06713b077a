#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::persistence::testing {

// Sets (a value) or unsets (absent) environment variables for one test and puts them back
// afterwards. No other thread may read the environment meanwhile.
class ScopedEnvironment {
public:
    using Values = std::initializer_list<std::pair<const char *, std::optional<std::string>>>;

    explicit ScopedEnvironment(Values values) {
        for (const auto &[name, value] : values) {
            const char *old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            set(it->first.c_str(), it->second);
        }
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    static void set(const char *name, const std::optional<std::string> &value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace zorva::persistence::testing
