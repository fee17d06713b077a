#pragma once

// Two kinds of assertion for invariants of product code, active in every build:
// - ZORVA_CHECK(condition, action...) reports a broken invariant on standard error and then runs
//   `action` (say `return {}`), so that the program goes on in a safe state: for the interface,
//   the store's layer and whatever can recover.
// - ZORVA_VERIFY(condition) reports and aborts: for invariants whose breaking would read or
//   write memory out of bounds or corrupt data (kernels, loaders).
// An invariant is what the code itself guarantees; outside input is checked and refused with
// the module's error type instead.

namespace zorva::core::detail {

// Writes "invariant broken: <condition> (<file>:<line>)" on standard error.
void reportBrokenInvariant(const char *condition, const char *file, int line) noexcept;
[[noreturn]] void abortOnBrokenInvariant(const char *condition, const char *file,
                                         int line) noexcept;

} // namespace zorva::core::detail

#define ZORVA_CHECK(condition, ...)                                                                \
    do {                                                                                           \
        if (!(condition)) [[unlikely]] {                                                           \
            ::zorva::core::detail::reportBrokenInvariant(#condition, __FILE__, __LINE__);          \
            __VA_ARGS__;                                                                           \
        }                                                                                          \
    } while (false)

#define ZORVA_VERIFY(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) [[unlikely]] {                                                           \
            ::zorva::core::detail::abortOnBrokenInvariant(#condition, __FILE__, __LINE__);         \
        }                                                                                          \
    } while (false)
