/*
 * Maps tensor element types to their names and byte sizes from one table; a type is found by
 * index, a name by scanning the rows.
 */
#include "ZorvaLocal/Runtime/DType.hpp"

#include <array>

namespace zorva::local {

namespace {

struct DTypeEntry {
    DType type;
    std::string_view name;
    std::size_t size;
};

// The rows stand in the order of the enum, since entryOf takes the type's value as the index.
constexpr std::array<DTypeEntry, 15> dtypeTable{{
    {DType::f64, "F64", 8},
    {DType::f32, "F32", 4},
    {DType::f16, "F16", 2},
    {DType::bf16, "BF16", 2},
    {DType::i64, "I64", 8},
    {DType::i32, "I32", 4},
    {DType::i16, "I16", 2},
    {DType::i8, "I8", 1},
    {DType::u64, "U64", 8},
    {DType::u32, "U32", 4},
    {DType::u16, "U16", 2},
    {DType::u8, "U8", 1},
    {DType::boolean, "BOOL", 1},
    {DType::f8e4m3, "F8_E4M3", 1},
    {DType::f8e5m2, "F8_E5M2", 1},
}};

const DTypeEntry &entryOf(DType type) noexcept {
    return dtypeTable[static_cast<std::size_t>(type)];
}

} // namespace

// Compares names exactly, so "f16" in lower case gives nothing.
std::optional<DType> dtypeNamed(std::string_view name) noexcept {
    for (const auto &entry : dtypeTable) {
        if (entry.name == name) {
            return entry.type;
        }
    }
    return std::nullopt;
}

std::string_view dtypeName(DType type) noexcept {
    return entryOf(type).name;
}

std::size_t dtypeSize(DType type) noexcept {
    return entryOf(type).size;
}

} // namespace zorva::local
