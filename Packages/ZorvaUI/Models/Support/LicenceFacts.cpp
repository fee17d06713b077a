/*
 * Gathers what a model card says about its licence: the identifier, a link, whether the model is
 * mirrored, and the sentences of its notes that concern the licence. The notes are cut into pieces
 * at full stops, and the pieces that contain one of the listed fragments are joined again in their
 * old order.
 */
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zorva::ui {
namespace {

constexpr std::array<std::string_view, 8> licenceFragments{
    "licen", "terms", "commercial", "revenue", "research", "re-hosted", "rehosted", "evaluation"};

bool speaksOfLicence(std::string_view piece) {
    const std::string lower = core::text::lowercased(piece);
    for (const std::string_view fragment : licenceFragments) {
        if (lower.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Cut at every full stop, version numbers included.
std::optional<std::string> licenceNote(std::string_view notes) {
    std::string note;
    std::size_t start = 0;
    // The notes "MIT licence. Runs in v1.5. No commercial use" give "MIT licence. No commercial
    // use." Without a further stop the piece runs to the end, and start then passes the size and
    // ends the loop.
    while (start <= notes.size()) {
        const std::size_t stop = std::min(notes.find('.', start), notes.size());
        const std::string_view piece =
            core::text::trimmed(notes.substr(start, stop - start), core::text::TrimSet::blanks);
        if (speaksOfLicence(piece)) {
            if (!note.empty()) {
                note += ". ";
            }
            note += piece;
        }
        start = stop + 1;
    }
    if (note.empty()) {
        return std::nullopt;
    }
    return note + ".";
}

std::optional<QUrl> licenceURL(const std::string &text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Strict parsing rejects a malformed address instead of correcting it.
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

} // namespace

// Mirrored needs both the permission and a base URL. Missing notes count as empty and give no
// note.
LicenceFacts::LicenceFacts(const local::LocalModelCard &card)
    : id(card.licenseID)
    , url(licenceURL(card.licenseURL))
    , mirrored(card.redistributable && card.baseURL.has_value())
    , note(licenceNote(card.notes.value_or(std::string()))) {}

} // namespace zorva::ui
