// A repository pinned by the resolver: the information page, the tree pages with their "Link"
// header, the listing facts, the runtime files and the download plan checked as every plan is.
#include "Pages.hpp"
#include "ReplayTransport.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/PlanValidation.hpp"
#include "ZorvaLocal/HuggingFaceResolver/HuggingFaceResolver.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace zorva;

// Replays an information page and a tree page to the resolver, which turns them into a pinned
// snapshot. A ZorvaError there ends the run as a refusal. A snapshot that is returned must name
// its revision as 40 hex digits, and its totals, runtime files and plan are then worked out from
// it, where only a DownloadError is an accepted refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input =
        core::JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!input || !input->objectValue()) {
        return 0;
    }
    core::HTTPHeaders treeHeaders;
    if (const std::string link = fuzz::text(*input, "link"); !link.empty()) {
        treeHeaders.set("Link", link);
    }
    // The order matters: the empty piece matches any path, so placed first it would answer the
    // tree requests with the information page.
    auto transport =
        std::make_shared<fuzz::ReplayTransport>(std::vector<fuzz::ReplayTransport::Reply>{
            {"/tree/", fuzz::page(*input, "tree", "[]"), treeHeaders},
            {"", fuzz::page(*input, "info")}});
    const local::HuggingFaceResolver resolver(transport, *core::URL::parse("https://hub.example/"));
    const std::string revision = fuzz::text(*input, "revision");
    local::HubSnapshot snapshot;
    try {
        // An empty or missing revision is passed as none, not as an empty name.
        snapshot = resolver.snapshot("maker/model",
                                     revision.empty() ? std::nullopt : std::optional(revision));
    } catch (const core::ZorvaError &) {
        return 0;
    }
    if (!local::ModelPath::isHex(snapshot.revision, 40)) {
        __builtin_trap();
    }
    (void)snapshot.totalBytes();
    (void)snapshot.runtimeFiles();
    try {
        local::validatePlan(snapshot.plan("model", std::nullopt));
    } catch (const local::DownloadError &) {
    }
    return 0;
}
