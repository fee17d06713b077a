/*
 * Reads, writes, merges and filters the catalogue of on-device models. Decoding checks size,
 * schema, date and each card in turn, and one bad card refuses the whole file. Merging works on a
 * copy and lets online data refresh a bundled entry only while its fingerprint is the same, so
 * each entry's origin decides how it may be replaced. Both operations rely on identifiers being
 * unique within a catalogue.
 */
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"

#include <set>

namespace zorva::local {
namespace {

std::string location(const std::string &codingPath) {
    return codingPath.empty() ? std::string("the top level") : codingPath;
}

// The key a keyNotFound error names, from its description.
std::string missingKey(const core::DecodingError &error) {
    const std::string &text = error.debugDescription();
    const std::size_t open = text.find("\u201C");
    const std::size_t close = text.rfind("\u201D");
    // The opening quote takes three bytes in UTF-8, hence the 3. The last test keeps the length
    // below from wrapping round when the closing quote precedes the opening one. Without a usable
    // pair the whole description serves as the key.
    if (open == std::string::npos || close == std::string::npos || close < open + 3) {
        return text;
    }
    return text.substr(open + 3, close - open - 3);
}

constexpr std::string_view onlineWithoutRecord = "Listed online without a verification record.";
constexpr std::string_view differentContent =
    "The online catalog lists different files or hashes than the version included with the app; "
    "the included version is kept.";

} // namespace

// An entry of origin bundledRefreshed also reads as included with the app: only its card data came
// from online, while its files are the same.
std::string_view label(ModelCatalog::Origin origin) {
    return origin == ModelCatalog::Origin::onlineCatalog ? "From the online catalog"
                                                         : "Included with the app";
}

std::vector<LocalModelCard> ModelCatalog::models() const {
    std::vector<LocalModelCard> out;
    out.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        out.push_back(entry.card);
    }
    return out;
}

// Returns a copy, so changing the result does not alter the catalogue. An unknown identifier gives
// an empty optional.
std::optional<LocalModelCard> ModelCatalog::card(std::string_view id) const {
    for (const Entry &entry : m_entries) {
        if (entry.card.id == id) {
            return entry.card;
        }
    }
    return std::nullopt;
}

std::string ModelCatalog::describe(const std::exception &error) {
    // Decoding errors carry a path to the offending value; other exceptions offer only their
    // what() text.
    if (const auto *decoding = dynamic_cast<const core::DecodingError *>(&error)) {
        if (decoding->kind() == core::DecodingError::Kind::keyNotFound) {
            return "missing \u201C" + missingKey(*decoding) + "\u201D at " +
                   location(decoding->codingPath());
        }
        return decoding->debugDescription() + " at " + location(decoding->codingPath());
    }
    return error.what();
}

ModelCatalog ModelCatalog::decode(std::string_view data, Origin origin) {
    // Tested before parsing, so an oversized file costs no parsing work. A file of exactly
    // maxFileBytes is accepted.
    if (data.size() > maxFileBytes) {
        throw CatalogError::unreadable("the file is larger than 4 MB");
    }
    std::vector<LocalModelCard> cards;
    std::string generatedAtText;
    try {
        const auto json = core::JSONValue::parse(data);
        if (!json) {
            throw core::DecodingError::dataCorrupted({}, "The data is not valid JSON.");
        }
        const core::CodingOptions options;
        const core::CodingReader top(*json, options);
        const std::int64_t fileSchema = top.required<std::int64_t>("schema");
        // Compared before the cards are read, so a file of another schema is reported as such and
        // not as some missing or mistyped field.
        if (fileSchema != schema) {
            throw CatalogError::unsupportedSchema(fileSchema);
        }
        generatedAtText = top.required<std::string>("generatedAt");
        cards = top.required<std::vector<LocalModelCard>>("models");
    } catch (const CatalogError &) {
        // CatalogError is itself a std::exception, so without this earlier clause the schema error
        // would be rewrapped as unreadable.
        throw;
    } catch (const std::exception &error) {
        throw CatalogError::unreadable(describe(error));
    }
    const auto generatedAt = core::dates::parseISO8601(generatedAtText);
    if (!generatedAt) {
        throw CatalogError::unreadable("generatedAt is not an ISO 8601 date");
    }
    std::set<std::string> seen;
    std::vector<Entry> entries;
    entries.reserve(cards.size());
    for (LocalModelCard &card : cards) {
        // False demands a SHA-256 for each file. The call sits outside the try block, so an
        // invalidCard error reaches the caller unchanged.
        card.validate(false);
        if (!seen.insert(card.id).second) {
            throw CatalogError::duplicateID(card.id);
        }
        // An online card may claim verified, or get it by leaving out the status. Without a
        // measurement record it is lowered to experimental; bundled cards keep their status.
        if (origin == Origin::onlineCatalog && card.status == ModelStatus::verified &&
            !card.verified) {
            card.status = ModelStatus::experimental;
            if (!card.statusNote) {
                card.statusNote = std::string(onlineWithoutRecord);
            }
        }
        // Moved only after the identifier has been copied into seen and the status settled, since
        // the card is spent afterwards.
        entries.push_back(Entry{std::move(card), origin});
    }
    return ModelCatalog(*generatedAt, std::move(entries));
}

// Origins are not written; whoever decodes the text again assigns one origin to all its entries.
// Lowered statuses and added notes are written as they stand.
std::string ModelCatalog::encoded() const {
    core::JSONValue file = core::JSONValue::Object{};
    file.set("schema", schema);
    file.set("generatedAt", core::dates::iso8601(m_generatedAt));
    core::JSONValue::Array models;
    models.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        models.push_back(core::encode(entry.card));
    }
    file.set("models", core::JSONValue(std::move(models)));
    return file.serialized(true);
}

ModelCatalog::Merge ModelCatalog::merging(const ModelCatalog &online) const {
    Merge out{*this, {}};
    std::vector<Entry> &entries = out.catalog.m_entries;
    for (const Entry &incoming : online.m_entries) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry &entry) {
            return entry.card.id == incoming.card.id;
        });
        // A model unknown so far is appended, so the bundled entries keep their places at the
        // front.
        if (found == entries.end()) {
            entries.push_back(Entry{incoming.card, Origin::onlineCatalog});
        } else if (found->origin == Origin::onlineCatalog) {
            // An entry that came from online has no shipped content to protect, so the newer card
            // replaces it without a fingerprint check.
            found->card = incoming.card;
        } else if (found->card.contentFingerprint() == incoming.card.contentFingerprint()) {
            // Same revision, paths, sizes and hashes: texts, status and other details may change,
            // but not what would be downloaded as content.
            found->card = incoming.card;
            found->origin = Origin::bundledRefreshed;
        } else {
            out.rejected.push_back(Rejection{incoming.card.id, std::string(differentContent)});
        }
    }
    // The later date wins even if entries were rejected, so merging an older online file does not
    // set the date back.
    out.catalog.m_generatedAt = std::max(m_generatedAt, online.m_generatedAt);
    return out;
}

ModelCatalog ModelCatalog::restricted(ModelSourcePolicy policy,
                                      const ModelSourceSettings &settings) const {
    // This policy keeps everything; under any other, only entries on the official mirror remain,
    // with their order, origin and the catalogue date unchanged.
    if (policy == ModelSourcePolicy::mirrorThenHub) {
        return *this;
    }
    std::vector<Entry> kept;
    for (const Entry &entry : m_entries) {
        if (isOnOfficialMirror(entry.card, settings)) {
            kept.push_back(entry);
        }
    }
    return ModelCatalog(m_generatedAt, std::move(kept));
}

} // namespace zorva::local
