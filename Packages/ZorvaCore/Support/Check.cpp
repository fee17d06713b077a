/*
 * Prints a broken invariant to standard error and, in the aborting variant, then ends the process.
 */
#include "ZorvaCore/Support/Check.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zorva::core::detail {

void reportBrokenInvariant(const char *condition, const char *file, int line) noexcept {
    // Building the text can allocate and throw, and an exception leaving a noexcept function would
    // call std::terminate.
    try {
        const std::string text = std::string("invariant broken: ") + condition + " (" + file + ":" +
                                 std::to_string(line) + ")\n";
        std::fputs(text.c_str(), stderr);
    } catch (...) {
        // Out of memory while reporting: the condition alone still goes out.
        std::fputs(condition, stderr);
    }
}

void abortOnBrokenInvariant(const char *condition, const char *file, int line) noexcept {
    reportBrokenInvariant(condition, file, line);
    std::abort();
}

} // namespace zorva::core::detail
