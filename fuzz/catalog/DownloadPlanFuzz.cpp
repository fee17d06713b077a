// A download plan as the progress file and the coordinator carry it: decoding, the check every
// plan passes, its fingerprint, and its JSON read back as the same plan.
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaLocal/DownloadCoordinator/PlanValidation.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto json =
        core::JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!json) {
        return 0;
    }
    local::DownloadPlan plan;
    try {
        plan = local::DownloadPlan::fromJSON(*json);
    } catch (const core::DecodingError &) {
        return 0;
    }
    const auto text = plan.toJSON().serialized();
    const auto again = core::JSONValue::parse(text);
    if (!again || local::DownloadPlan::fromJSON(*again) != plan) {
        __builtin_trap(); // the progress file holds the plan it was written from
    }
    if (plan.fingerprint().size() != plan.files.size()) {
        __builtin_trap();
    }
    try {
        local::validatePlan(plan);
    } catch (const local::DownloadError &) {
        return 0;
    }
    if (plan.totalBytes() < 0) {
        __builtin_trap(); // sizes passed the file limit
    }
    if (plan.card) {
        for (const auto policy :
             {local::ModelSourcePolicy::mirrorThenHub, local::ModelSourcePolicy::mirrorOnly}) {
            (void)local::DownloadPlan::fromCard(*plan.card, policy);
        }
    }
    return 0;
}
