// The online catalogue as the client fetches it and merges it into the shipped one, and the
// merged file as the program writes it and reads it back.
#include "ReplayTransport.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogClient.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace zorva;

namespace {

// One shipped card, so that the merge meets a known identifier.
constexpr std::string_view shipped = R"({"schema":1,"generatedAt":"2026-03-01T10:00:00Z","models":[
{"id":"tiny","displayName":"Tiny","family":"Tiny","publisher":"Maker","repo":"maker/tiny",
"revision":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","architecture":"llama","quantization":"4-bit",
"licenseID":"apache-2.0","licenseURL":"https://example.com/license","redistributable":false,
"totalBytes":1010,"files":[
{"path":"config.json","size":10,"sha256":"1111111111111111111111111111111111111111111111111111111111111111"},
{"path":"model.safetensors","size":1000,"sha256":"2222222222222222222222222222222222222222222222222222222222222222"}],
"contextLength":4096,"capabilities":["text"],"minimumDeviceMemoryGB":1,
"estimatedRuntimeMemoryBytes":0,"supportedTasks":[]}]})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const local::ModelCatalog bundled =
        local::ModelCatalog::decode(shipped, local::ModelCatalog::Origin::bundled);
    auto transport =
        std::make_shared<fuzz::ReplayTransport>(std::vector<fuzz::ReplayTransport::Reply>{
            {"", std::string(reinterpret_cast<const char *>(data), size)}});
    const local::CatalogClient client(*core::URL::parse("https://models.example/zorva/models/v1"),
                                      "catalog.json", transport);
    const local::CatalogClient::Refresh refresh = client.refreshed(bundled);
    if (refresh.failure) {
        if (refresh.catalog != bundled) {
            __builtin_trap(); // a failure leaves the shipped catalogue as it was
        }
        return 0;
    }
    // The merged catalogue's file reads back.
    try {
        (void)local::ModelCatalog::decode(refresh.catalog.encoded(),
                                          local::ModelCatalog::Origin::bundled);
    } catch (const local::CatalogError &) {
        __builtin_trap();
    }
    return 0;
}
