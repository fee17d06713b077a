/*
 * Picks a colour by the first test that matches, so a missing key outranks an error, and an error
 * outranks the last check.
 */
#include "ZorvaUI/Models/Support/StatusColor.hpp"

namespace zorva::ui {

design::DynamicColor statusColor(const ProviderState &state) {
    using design::ZorvaColor;
    if (!state.hasKey) {
        return ZorvaColor::textTertiary;
    }
    if (state.error) {
        return ZorvaColor::danger;
    }
    if (!state.status) {
        return ZorvaColor::textSecondary;
    }
    return state.status->ok ? ZorvaColor::success : ZorvaColor::danger;
}

} // namespace zorva::ui
