#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

#include <cstdint>
#include <optional>

namespace zorva::design {

// A colour that follows the appearance: one opaque sRGB value per scheme, resolved at paint
// time. The high-contrast values are kept but never chosen.
class DynamicColor {
public:
    constexpr DynamicColor(std::uint32_t light, std::uint32_t dark,
                           std::optional<std::uint32_t> lightHC = std::nullopt,
                           std::optional<std::uint32_t> darkHC = std::nullopt)
        : m_light(light & 0xFFFFFFu)
        , m_dark(dark & 0xFFFFFFu)
        , m_lightHC(lightHC)
        , m_darkHC(darkHC) {}

    [[nodiscard]] QColor resolve(ColorScheme scheme) const;
    [[nodiscard]] QColor resolve(ColorScheme scheme, double opacity) const;
    [[nodiscard]] constexpr std::uint32_t light() const { return m_light; }
    [[nodiscard]] constexpr std::uint32_t dark() const { return m_dark; }
    [[nodiscard]] constexpr std::optional<std::uint32_t> lightHC() const { return m_lightHC; }
    [[nodiscard]] constexpr std::optional<std::uint32_t> darkHC() const { return m_darkHC; }

    friend constexpr bool operator==(const DynamicColor &, const DynamicColor &) = default;

private:
    std::uint32_t m_light;
    std::uint32_t m_dark;
    std::optional<std::uint32_t> m_lightHC;
    std::optional<std::uint32_t> m_darkHC;
};

// A pair for one appearance each (0xRRGGBB; bits 24 to 31 are ignored).
constexpr DynamicColor colorPair(std::uint32_t light, std::uint32_t dark,
                                 std::optional<std::uint32_t> lightHC = std::nullopt,
                                 std::optional<std::uint32_t> darkHC = std::nullopt) {
    return DynamicColor(light, dark, lightHC, darkHC);
}

// A fixed sRGB colour (0xRRGGBB; bits 24 to 31 are ignored).
QColor colorHex(std::uint32_t hex, double opacity = 1.0);

// The colour tokens, in declaration order.
struct ZorvaColor {
    static constexpr DynamicColor background{0xF5F5FA, 0x06060B};
    static constexpr DynamicColor surface{0xFFFFFF, 0x0F0F18};
    static constexpr DynamicColor surfaceRaised{0xEEEEF6, 0x181826};
    static constexpr DynamicColor surfaceSunken{0xE8E8F2, 0x0A0A12};
    static constexpr DynamicColor stroke{0xD9D9E6, 0x25253A};
    static constexpr DynamicColor strokeStrong{0xB9B9CE, 0x3A3A58};
    static constexpr DynamicColor textPrimary{0x0B0B14, 0xF3F3FA};
    static constexpr DynamicColor textSecondary{0x45475C, 0xA9ABC2};
    static constexpr DynamicColor textTertiary{0x5F6177, 0x8B8EA8};
    // Not a pair: white in both appearances.
    static constexpr DynamicColor onAccent{0xFFFFFF, 0xFFFFFF};
    static constexpr DynamicColor violet{0x6B3BEA, 0x9B7BFF};
    static constexpr DynamicColor indigo{0x4338CA, 0x7C83FF};
    static constexpr DynamicColor cyan{0x086C82, 0x3FD8F2};
    static constexpr DynamicColor accentFill{0x6B3BEA, 0x7446F2};
    static constexpr DynamicColor dangerFill{0xC0261F, 0xCF2F27};
    static constexpr DynamicColor accentSoft{0xECE6FF, 0x1D1740};
    static constexpr DynamicColor success{0x0A744A, 0x3DDC97};
    static constexpr DynamicColor warning{0x9A5B00, 0xF6C453};
    static constexpr DynamicColor danger{0xC0261F, 0xFF7B72};
    static constexpr DynamicColor successSoft{0xDFF6EC, 0x0F2A20};
    static constexpr DynamicColor warningSoft{0xFCF0D6, 0x2E2410};
    static constexpr DynamicColor dangerSoft{0xFCE4E2, 0x331513};
    static constexpr DynamicColor codeBackground{0xF0F0F7, 0x0B0B13};
    static constexpr DynamicColor codeKeyword{0x7A2BD6, 0xC4A7FF};
    static constexpr DynamicColor codeString{0x0A7A4B, 0x7EE2A8};
    static constexpr DynamicColor codeNumber{0xA14A00, 0xF6B26B};
    static constexpr DynamicColor codeComment{0x6A6C82, 0x7C7F99};
    static constexpr DynamicColor codeType{0x0B6E8A, 0x67D8EF};

    // violet, indigo, cyan at 0, 0.5 and 1: top-leading to bottom-trailing corner.
    static QLinearGradient signature(const QRectF &rect, ColorScheme scheme);
    // The same stops from the leading to the trailing edge along the vertical centre line.
    static QLinearGradient signatureHorizontal(const QRectF &rect, ColorScheme scheme);
};

} // namespace zorva::design
