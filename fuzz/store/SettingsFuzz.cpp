// A settings row of any text (left by a crash, an older build or another tool), read as every
// type the program stores under a setting: a value or absent, never a failure. `setting` is
// what `readableSetting` calls without its catch-all, so a decoder that throws anything but its
// decoding error shows.
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/ModelFusion/ModelFusion.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaLocal/Lifecycle/InferenceProfile.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace persistence = zorva::persistence;

namespace {

constexpr std::string_view key = "fuzz.setting";

template <class... T>
void readAs(const persistence::ZorvaStore &store) {
    ((void)persistence::setting<T>(store, key), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const persistence::ZorvaStore store(persistence::ZorvaStore::inMemory,
                                               persistence::ZorvaStore::Options(1'000'000, 10));
    persistence::detail::writeSettingText(store, key,
                                          std::string(reinterpret_cast<const char *>(data), size));
    readAs<bool, double, std::string, std::vector<std::string>, std::vector<std::uint8_t>,
           zorva::core::GenerationParameters, zorva::core::RoutingMode,
           zorva::core::ModelFusion::Result, zorva::local::InferenceProfile,
           zorva::ui::CachedModels, zorva::ui::AgentProfileExtras>(store);
    return 0;
}
