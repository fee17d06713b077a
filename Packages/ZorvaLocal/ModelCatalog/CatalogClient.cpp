/*
 * Downloads the online model catalogue through the injected transport and folds it into the one
 * shipped with the app. A refresh calls fetch, which sends one request, insists on status 200 and
 * decodes the body with the online origin; the result is then merged into the bundled catalogue.
 * Catalogue errors become ZorvaError inside fetch, and refreshed hands any failure back as a
 * value.
 */
#include "ZorvaLocal/ModelCatalog/CatalogClient.hpp"

#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"

#include <fmt/format.h>

namespace zorva::local {

core::URL CatalogClient::catalogURL() const {
    return base.appendingPathComponent(fileName);
}

ModelCatalog CatalogClient::fetch(const std::stop_token &stop) const {
    core::URLRequest request(catalogURL());
    request.httpMethod = "GET";
    request.setValue("application/json", "Accept");
    request.timeoutInterval = 20;
    // The transport stops reading one byte past the largest file the reader takes.
    request.maximumBodyLength = ModelCatalog::maxFileBytes;
    // The transport caches nothing, so every refresh reaches the origin.
    const core::HTTPData reply = [&] {
        try {
            return m_transport->send(request, stop);
        } catch (const core::ZorvaError &error) {
            // The only refusal of a whole-body send is the body limit.
            if (error.errorCase() == core::ZorvaError::Case::protocolViolation) {
                // ModelCatalog::decode words an oversized file the same way, so the user reads one
                // message whichever side notices the size.
                throw core::ZorvaError::decoding(
                    CatalogError::unreadable("the file is larger than 4 MB").errorDescription());
            }
            throw;
        }
    }();
    const std::int64_t status = reply.response.statusCode();
    // Checked before decoding, so the body of an error page is never parsed as a catalogue. Other
    // success codes such as 204 are refused too.
    if (status != 200) {
        throw core::ZorvaError::server(
            status, fmt::format("The model catalog is not available right now (HTTP {}).", status));
    }
    try {
        return ModelCatalog::decode(reply.data, ModelCatalog::Origin::onlineCatalog);
    } catch (const CatalogError &error) {
        throw core::ZorvaError::decoding(error.errorDescription());
    } catch (const std::exception &error) {
        throw core::ZorvaError::decoding(error.what());
    }
}

CatalogClient::Refresh CatalogClient::refreshed(const ModelCatalog &bundled,
                                                const std::stop_token &stop) const {
    try {
        ModelCatalog::Merge merge = bundled.merging(fetch(stop));
        return Refresh{std::move(merge.catalog), std::move(merge.rejected), std::nullopt};
    } catch (...) {
        // The rejected list is empty here, so only failure tells a failed refresh from one that
        // changed nothing.
        return Refresh{bundled, {}, core::ZorvaError::wrap(std::current_exception())};
    }
}

} // namespace zorva::local
