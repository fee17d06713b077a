/*
 * Turns a run's checkpoint into JSON text and back. Writing builds the whole document, checks its
 * numbers and only then serializes it; reading parses the text, looks at the version and only then
 * decodes the fields.
 */
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"

#include "ZorvaAgents/ToolRuntime/ExactInt.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <cmath>
#include <stdexcept>

namespace zorva::agents {
namespace {

constexpr std::string_view newerVersion = "This run was saved by a newer version of the app.";

// Walks arrays and objects recursively, so a NaN or infinity at any depth throws; other kinds hold
// no number and pass.
void requireFinite(const core::JSONValue &value) {
    switch (value.kind()) {
    case core::JSONValue::Kind::number:
        if (!std::isfinite(*value.doubleValue())) {
            throw std::invalid_argument("A checkpoint cannot hold a number that is not finite.");
        }
        break;
    case core::JSONValue::Kind::array:
        for (const auto &element : *value.arrayValue()) {
            requireFinite(element);
        }
        break;
    case core::JSONValue::Kind::object:
        for (const auto &[key, member] : *value.objectValue()) {
            requireFinite(member);
        }
        break;
    default:
        break;
    }
}

} // namespace

std::string AgentCheckpoint::encoded() const {
    const auto document = core::encode(*this);
    // Must come before serializing, so that no text is produced from a document that fails the
    // check.
    requireFinite(document);
    return document.serialized(false);
}

AgentCheckpoint AgentCheckpoint::decode(std::string_view bytes) {
    const auto document = core::JSONValue::parse(bytes);
    if (!document) {
        throw core::DecodingError::dataCorrupted("", "The given data was not valid JSON.");
    }
    // A newer build's document is refused as such before anything else is read, so that it is
    // never taken for a damaged one.
    if (const auto *version = (*document)[std::string_view("version")]) {
        // With currentVersion at 1, a version of 2 is refused here, while 1, or a value exactInt
        // gives nothing for, goes on to the full decode.
        if (const auto number = exactInt(*version); number && *number > currentVersion) {
            throw core::ZorvaError::unsupported(std::string(newerVersion));
        }
    }
    return core::decode<AgentCheckpoint>(*document);
}

} // namespace zorva::agents
