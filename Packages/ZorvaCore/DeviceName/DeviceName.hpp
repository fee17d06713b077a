#pragma once

#include <string_view>

// The fixed words by which texts and icons name the computer the system runs on. Sentences that
// name it use `noun`.
namespace zorva::core::DeviceName {

// The computer's name in running text.
inline constexpr std::string_view noun = "computer";
// The icon name that stands for the computer.
inline constexpr std::string_view symbol = "desktopcomputer";
// The name of the operating system.
inline constexpr std::string_view system = "Linux";

} // namespace zorva::core::DeviceName
