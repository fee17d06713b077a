/*
 * Builds the errors that refuse a request's images, together with their wording. A factory fills a
 * payload with the values its case uses and leaves the others zero or empty; the private
 * constructor then composes the message once from that payload. Equality and hashing go by the
 * payload alone, and the conversion to the system error picks its kind from the case.
 */
#include "ZorvaLocal/VisionPreprocessor/VisionInputError.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorva::local {

namespace {

std::string composeMessage(VisionInputError::Case errorCase, const std::string &modelID,
                           std::int64_t sent, std::int64_t limit, std::int64_t index) {
    using Case = VisionInputError::Case;
    switch (errorCase) {
    case Case::modelCannotReadImages:
        return fmt::format("“{}” is a text-only model and cannot read images. Choose a vision "
                           "model or remove the image.",
                           modelID);
    case Case::tooManyImages:
        // A limit of one has its own sentence, so the general one never has to say "at most 1
        // images": 3 sent against a limit of 1 reads "one image per conversation, and 3 were
        // sent".
        if (limit == 1) {
            return fmt::format("“{}” reads one image per conversation, and {} were sent. Keep "
                               "one image.",
                               modelID, sent);
        }
        return fmt::format("“{}” reads at most {} images per conversation, and {} were sent.",
                           modelID, limit, sent);
    case Case::undecodable:
        return fmt::format("Image {} could not be decoded.", index);
    case Case::emptyImage:
        return fmt::format("Image {} is empty.", index);
    }
    // Reached only by a value outside the enumerators, since each of the four cases returns above.
    return {};
}

} // namespace

// The message is composed from m_payload, not from the parameter, which has been moved from by
// then. This relies on m_payload being declared before m_message in the class.
VisionInputError::VisionInputError(Payload payload)
    : m_payload(std::move(payload))
    , m_message(composeMessage(m_payload.errorCase, m_payload.modelID, m_payload.sent,
                               m_payload.limit, m_payload.index)) {}

VisionInputError VisionInputError::modelCannotReadImages(std::string modelID) {
    return VisionInputError(Payload{Case::modelCannotReadImages, std::move(modelID), 0, 0, 0});
}

VisionInputError VisionInputError::tooManyImages(std::int64_t sent, std::int64_t limit,
                                                 std::string modelID) {
    return VisionInputError(Payload{Case::tooManyImages, std::move(modelID), sent, limit, 0});
}

VisionInputError VisionInputError::undecodable(std::int64_t index) {
    return VisionInputError(Payload{Case::undecodable, {}, 0, 0, index});
}

VisionInputError VisionInputError::emptyImage(std::int64_t index) {
    return VisionInputError(Payload{Case::emptyImage, {}, 0, 0, index});
}

bool operator==(const VisionInputError &a, const VisionInputError &b) {
    return core::equalFields(a.m_payload, b.m_payload);
}

std::size_t VisionInputError::hash() const {
    return core::hashFields(m_payload);
}

core::ZorvaError VisionInputError::zorvaError() const {
    switch (m_payload.errorCase) {
    case Case::modelCannotReadImages:
        return core::ZorvaError::unsupported("This model cannot read images.");
    case Case::tooManyImages:
        return core::ZorvaError::unsupported(m_message);
    case Case::undecodable:
    case Case::emptyImage:
        // Both cases concern one image and not what the model supports, so they leave the switch
        // for the invalid-request error below.
        break;
    }
    return core::ZorvaError::invalidRequest(m_message);
}

} // namespace zorva::local
