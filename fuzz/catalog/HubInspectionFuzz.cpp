// A Hub repository opened as the model library opens it: the information page, the file tree
// pages with their "Link" header and the downloaded config.json, then the verdict and, for a
// supported repository, the drafted card and the download plan made from it.
#include "Pages.hpp"
#include "ReplayTransport.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/PlanValidation.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/HubDiscovery/HubError.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace zorva;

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
    auto transport =
        std::make_shared<fuzz::ReplayTransport>(std::vector<fuzz::ReplayTransport::Reply>{
            {"/tree/", fuzz::page(*input, "tree", "[]"), treeHeaders},
            {"/resolve/", fuzz::page(*input, "config")},
            {"", fuzz::page(*input, "info")}});
    const local::HubDiscovery hub(
        transport, *core::URL::parse("https://hub.example/"),
        local::RuntimeSupport{"Fuzz runtime 1", {"llama", "qwen2"}, {"llava"}});
    local::HubRepositoryInspection inspection;
    try {
        inspection = hub.inspect("maker/model", std::nullopt);
    } catch (const local::HubError &) {
        return 0;
    }
    if (!local::ModelPath::isHex(inspection.snapshot.revision, 40) ||
        (inspection.contextLength && *inspection.contextLength < 1) ||
        inspection.plannedBytes() < 0) {
        __builtin_trap();
    }
    if (!hub.compatibility(inspection).supportedValue()) {
        return 0;
    }
    try {
        const local::LocalModelCard card = hub.card(inspection, std::nullopt);
        local::validatePlan(inspection.snapshot.plan(card.id, card));
    } catch (const core::ZorvaError &) {
    } catch (const local::CatalogError &) {
    } catch (const local::DownloadError &) {
    }
    return 0;
}
