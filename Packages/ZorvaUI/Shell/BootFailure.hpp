#pragma once

#include <QString>

#include <exception>

namespace zorva::ui {

// Why a boot failed, as the failure view words it: a damaged database (which may be moved aside),
// a database of a newer version, or anything else (a data folder or database that cannot be
// written with its own sentence).
struct BootFailure {
    enum class Kind { damaged, newer, other };

    Kind kind = Kind::other;
    QString message;

    // Never throws.
    [[nodiscard]] static BootFailure of(const std::exception_ptr &error) noexcept;

    friend bool operator==(const BootFailure &, const BootFailure &) = default;
};

} // namespace zorva::ui
