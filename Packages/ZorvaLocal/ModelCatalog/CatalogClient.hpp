#pragma once

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::local {

// Fetches the curated catalogue file from the maker's endpoint and merges it into the shipped
// one: one GET per call, no retry, no cache.
class CatalogClient {
public:
    struct Refresh {
        ModelCatalog catalog;
        std::vector<ModelCatalog::Rejection> rejected;
        std::optional<core::ZorvaError> failure;
    };

    CatalogClient(core::URL base, std::string fileName,
                  std::shared_ptr<core::HTTPTransport> transport)
        : base(std::move(base))
        , fileName(std::move(fileName))
        , m_transport(std::move(transport)) {}

    core::URL base;
    std::string fileName;

    // The base with the file name appended as one more path component.
    [[nodiscard]] core::URL catalogURL() const;
    // The catalogue, every entry of origin onlineCatalog; throws ZorvaError: the transport's,
    // server for any status but 200, decoding for a file the catalogue reader refuses.
    [[nodiscard]] ModelCatalog fetch(const std::stop_token &stop = {}) const;
    // Never throws: a failure comes back beside the shipped catalogue, unchanged.
    [[nodiscard]] Refresh refreshed(const ModelCatalog &bundled,
                                    const std::stop_token &stop = {}) const;

private:
    std::shared_ptr<core::HTTPTransport> m_transport;
};

} // namespace zorva::local
