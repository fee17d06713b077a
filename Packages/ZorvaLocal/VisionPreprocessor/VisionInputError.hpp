#pragma once

#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// Why a request's images cannot go to an on-device model, naming the model or the image.
class VisionInputError final : public std::exception, public core::LocalizedError {
public:
    enum class Case {
        modelCannotReadImages,
        tooManyImages,
        undecodable,
        emptyImage,
    };

    [[nodiscard]] static VisionInputError modelCannotReadImages(std::string modelID);
    [[nodiscard]] static VisionInputError tooManyImages(std::int64_t sent, std::int64_t limit,
                                                        std::string modelID);
    [[nodiscard]] static VisionInputError undecodable(std::int64_t index);
    [[nodiscard]] static VisionInputError emptyImage(std::int64_t index);

    [[nodiscard]] Case errorCase() const noexcept { return m_payload.errorCase; }
    // The model of modelCannotReadImages and tooManyImages (empty otherwise).
    [[nodiscard]] const std::string &modelID() const noexcept { return m_payload.modelID; }
    // tooManyImages only (0 otherwise).
    [[nodiscard]] std::int64_t sent() const noexcept { return m_payload.sent; }
    [[nodiscard]] std::int64_t limit() const noexcept { return m_payload.limit; }
    // The image's number, for undecodable and emptyImage (0 otherwise).
    [[nodiscard]] std::int64_t index() const noexcept { return m_payload.index; }

    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    [[nodiscard]] std::optional<std::string> errorDescription() const override { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }

    // The system error the runtime refuses the request with.
    [[nodiscard]] core::ZorvaError zorvaError() const;

    // The same case with equal payloads; the message follows from them.
    friend bool operator==(const VisionInputError &a, const VisionInputError &b);
    [[nodiscard]] std::size_t hash() const;

private:
    struct Payload {
        Case errorCase = Case::undecodable;
        std::string modelID{};
        std::int64_t sent = 0;
        std::int64_t limit = 0;
        std::int64_t index = 0;

        static constexpr auto fields() {
            return std::tuple{
                core::field("errorCase", &Payload::errorCase),
                core::field("modelID", &Payload::modelID), core::field("sent", &Payload::sent),
                core::field("limit", &Payload::limit), core::field("index", &Payload::index)};
        }
    };

    explicit VisionInputError(Payload payload);

    Payload m_payload;
    std::string m_message;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::VisionInputError> {
    std::size_t operator()(const zorva::local::VisionInputError &error) const {
        return error.hash();
    }
};
