#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace zorva::local {
struct LocalModelCard;
} // namespace zorva::local

namespace zorva::ui {

// What a catalogue card says about its licence: the identifier, the licence page, whether the
// maker's mirror may re-host the weights, and the licence sentences of its notes.
struct LicenceFacts {
    std::string id;
    // Absent when the card's address is empty or not a URL.
    std::optional<QUrl> url;
    // Redistributable and with a mirror address.
    bool mirrored = false;
    // The notes' sentences that speak of licences, terms or permitted use; absent without any.
    std::optional<std::string> note;

    explicit LicenceFacts(const local::LocalModelCard &card);
};

} // namespace zorva::ui
