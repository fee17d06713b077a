#pragma once

#include "ZorvaCore/Credentials/EndpointProfile.hpp"

#include <string>

namespace zorva::ui {

// A custom endpoint being edited, identified by its profile's identifier.
struct EndpointDraft {
    core::EndpointProfile profile;
    // The endpoint has never been stored.
    bool isNew = true;

    [[nodiscard]] const std::string &id() const noexcept { return profile.id; }

    // A fresh identifier, no name, only the https scheme in the address, no default model,
    // no plain HTTP, no headers, created now.
    [[nodiscard]] static EndpointDraft newDraft();
    // A copy of a stored profile.
    [[nodiscard]] static EndpointDraft editing(core::EndpointProfile profile);

    friend bool operator==(const EndpointDraft &, const EndpointDraft &) = default;
};

} // namespace zorva::ui
