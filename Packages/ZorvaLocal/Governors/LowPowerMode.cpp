#include "ZorvaLocal/Governors/LowPowerMode.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

namespace zorva::local {

bool lowPowerModeEnabled(const std::filesystem::path &sysRoot) {
    const auto path = sysRoot / "firmware" / "acpi" / "platform_profile";
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
                                                                &std::fclose);
    if (!file) {
        return false;
    }
    std::array<char, 64> buffer{};
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get());
    return core::text::trimmed(std::string_view(buffer.data(), read)) == "low-power";
}

} // namespace zorva::local
