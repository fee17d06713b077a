#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zorva::local {

// Element types of tensors in weight files.
enum class DType {
    f64,
    f32,
    f16,
    bf16,
    i64,
    i32,
    i16,
    i8,
    u64,
    u32,
    u16,
    u8,
    boolean,
    f8e4m3,
    f8e5m2
};

// The type named as weight files name it ("F16", "BF16", "U32", ...); absent for others.
[[nodiscard]] std::optional<DType> dtypeNamed(std::string_view name) noexcept;
[[nodiscard]] std::string_view dtypeName(DType type) noexcept;
[[nodiscard]] std::size_t dtypeSize(DType type) noexcept;

} // namespace zorva::local
