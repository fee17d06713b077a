/*
 * Maps a task filter to its menu text and to the tag a search asks for, where `any` gives no tag
 * and so no restriction.
 */
#include "ZorvaUI/Models/Hub/HubTaskFilter.hpp"

namespace zorva::ui {

std::string_view label(HubTaskFilter task) noexcept {
    switch (task) {
    case HubTaskFilter::any:
        return "Any task";
    case HubTaskFilter::text:
        return "Text generation";
    case HubTaskFilter::vision:
        return "Image + text";
    }
    // Reached only by a value outside the enumerators, which is treated as `any`.
    return "Any task";
}

std::optional<std::string_view> pipelineTask(HubTaskFilter task) noexcept {
    switch (task) {
    case HubTaskFilter::any:
        return std::nullopt;
    case HubTaskFilter::text:
        return "text-generation";
    case HubTaskFilter::vision:
        return "image-text-to-text";
    }
    // Same fallback as in label(), so text and tag agree.
    return std::nullopt;
}

} // namespace zorva::ui
