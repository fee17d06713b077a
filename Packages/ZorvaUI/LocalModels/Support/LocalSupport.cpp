/*
 * Converts between stored bytes or records and the catalogue, card and measurement values of
 * on-device models. Cards decoded from the imported row can be merged into a catalogue, and the
 * encoder writes the array form that the decoder reads. A catalogue or card array that fails to
 * decode gives an empty result. Benchmark rows are ordered before they are reduced, because the
 * first usable row of a model and device is the one kept. Nothing is remembered between calls
 * except that the Qt resource has been registered.
 */
#include "ZorvaUI/LocalModels/Support/LocalSupport.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaUI/ModelLibrary/Measurements/MeasurementOrder.hpp"

#include <QFile>

#include <fmt/format.h>

#include <set>
#include <utility>

// Stands outside the namespace because Q_INIT_RESOURCE declares an external function and cannot be
// used inside one.
static void initCatalogResource() {
    Q_INIT_RESOURCE(ZorvaLocalCatalog);
}

namespace zorva::ui {

std::string_view localSettings::onlineCatalog(local::ModelSourcePolicy policy) noexcept {
    return policy == local::ModelSourcePolicy::mirrorOnly ? "local.catalog.online.mac"
                                                          : "local.catalog.online";
}

local::ModelCatalog readBundledCatalog(const QString &path) {
    // The static makes the registration run once, on the first call, and before any resource path
    // is opened.
    static const bool resourcesReady = (initCatalogResource(), true);
    (void)resourcesReady;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return local::ModelCatalog(core::now(), {});
    }
    // Reading one byte past the limit lets a file that is too long reach the decoder longer than
    // maxFileBytes, not cut to a length that looks allowed.
    const QByteArray bytes = file.read(static_cast<qint64>(local::ModelCatalog::maxFileBytes) + 1);
    try {
        return local::ModelCatalog::decode(std::string_view(bytes.constData(), bytes.size()),
                                           local::ModelCatalog::Origin::bundled);
    } catch (...) {
        return local::ModelCatalog(core::now(), {});
    }
}

std::vector<local::LocalModelCard> decodeImportedCards(std::string_view bytes) {
    const auto json = core::JSONValue::parse(bytes);
    // The items point into json, which therefore has to outlive the loop below.
    const core::JSONValue::Array *items = json ? json->arrayValue() : nullptr;
    if (items == nullptr) {
        return {};
    }
    std::vector<local::LocalModelCard> cards;
    try {
        // One item that fails to decode discards the whole array, whereas a decoded card that
        // fails validation further down costs only itself.
        for (const auto &item : *items) {
            cards.push_back(local::LocalModelCard::fromJSON(item));
        }
    } catch (...) {
        return {};
    }
    std::vector<local::LocalModelCard> kept;
    for (auto &card : cards) {
        try {
            card.validate(true);
            kept.push_back(std::move(card));
        } catch (...) {
            // An invalid imported card is dropped.
        }
    }
    return kept;
}

std::string encodeImportedCards(const std::vector<local::LocalModelCard> &cards) {
    core::JSONValue::Array array;
    array.reserve(cards.size());
    for (const auto &card : cards) {
        array.push_back(core::encode(card));
    }
    return core::JSONValue(std::move(array)).serialized();
}

local::ModelCatalog withImported(const local::ModelCatalog &catalog,
                                 const std::vector<local::LocalModelCard> &imported) {
    if (imported.empty()) {
        return catalog;
    }
    std::set<std::string, std::less<>> ids;
    for (const auto &entry : catalog.entries()) {
        // Where an imported card shares an id with the catalogue, the catalogue's entry stays and
        // the card is left out.
        ids.insert(entry.card.id);
    }
    std::vector<local::ModelCatalog::Entry> entries = catalog.entries();
    for (const auto &card : imported) {
        if (!ids.contains(card.id)) {
            entries.push_back({card, local::ModelCatalog::Origin::onlineCatalog});
        }
    }
    return local::ModelCatalog(catalog.generatedAt(), std::move(entries));
}

std::string measurementPlatform(std::string_view deviceModel) {
    // Matches by prefix: "iPad13,4" gives "iOS", and an identifier with none of these prefixes
    // falls through to the system name.
    if (deviceModel.starts_with("Mac")) {
        return "macOS";
    }
    if (deviceModel.starts_with("iPhone") || deviceModel.starts_with("iPad")) {
        return "iOS";
    }
    return std::string(core::DeviceName::system);
}

std::vector<local::ModelMeasurement>
measurementsFrom(std::vector<persistence::BenchmarkRecord> records) {
    std::vector<local::ModelMeasurement> out;
    std::set<std::string, std::less<>> seen;
    for (const auto &record : inBenchmarkOrder(std::move(records))) {
        // The negated comparison drops NaN as well as zero and negative speeds.
        if (record.model.provider != core::ProviderKind::mlx || !record.tokensPerSecond ||
            !(*record.tokensPerSecond > 0)) {
            continue;
        }
        // Comes after the filter above, so a row without a usable speed does not claim the key and
        // block a later row that has one.
        if (!seen.insert(record.model.modelID + "|" + record.deviceModel).second) {
            continue;
        }
        local::ModelMeasurement measurement;
        measurement.modelID = record.model.modelID;
        measurement.tokensPerSecond = *record.tokensPerSecond;
        measurement.timeToFirstToken = record.timeToFirstToken;
        measurement.peakMemoryBytes = record.peakMemoryBytes;
        measurement.deviceModelIdentifier = record.deviceModel;
        measurement.platform = measurementPlatform(record.deviceModel);
        // The first ten characters of an ISO 8601 timestamp are its date, YYYY-MM-DD.
        measurement.date = core::dates::iso8601(record.createdAt).substr(0, 10);
        out.push_back(std::move(measurement));
    }
    return out;
}

std::string rejectedEntriesNote(std::size_t count) {
    // A count of 1 gives "1 online entry was ignored", 3 gives "3 online entries were ignored".
    return fmt::format("{} online entr{} ignored because the file hashes did not match.", count,
                       count == 1 ? "y was" : "ies were");
}

} // namespace zorva::ui
