// Starts one download into a models folder and waits for it; the restore test kills it there.
// Arguments: the models folder, a file holding the plan's JSON, the Hub's web address.

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadCoordinator.hpp"

#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
    using namespace zorva;
    if (argc != 4) {
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto json = core::JSONValue::parse(text);
    if (!json) {
        return 2;
    }
    local::ModelSourceSettings settings;
    settings.hubWebAddress = argv[3];
    local::DownloadConfiguration configuration;
    configuration.freeSpace = [](const std::filesystem::path &) {
        return std::optional<std::int64_t>{};
    };
    local::DownloadCoordinator downloads(local::ModelStore(argv[1]), nullptr, configuration,
                                         local::ModelSourcePolicy::mirrorThenHub, settings);
    const local::DownloadPlan plan = local::DownloadPlan::fromJSON(*json);
    (void)downloads.start(plan);
    const auto settled = downloads.waitUntilSettled(plan.id);
    return settled && settled->phase == local::DownloadStatus::Phase::completed() ? 0 : 1;
}
