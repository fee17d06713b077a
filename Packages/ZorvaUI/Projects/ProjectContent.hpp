#pragma once

// What the projects list and the project editor show, as values: the texts built from records
// and the changes the editor's controls make to a stored project. No widgets.

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {
struct ConversationRecord;
}

namespace zorva::ui {

class ModelLibrary;

// A change applied to the project as stored, inside the store's write.
using ProjectMutation = std::function<void(persistence::ProjectRecord &)>;

// The symbols a project may take, in the picker's order.
inline constexpr std::array<std::string_view, 10> projectSymbols{
    "folder", "book",  "graduationcap", "briefcase", "chart.line.uptrend.xyaxis",
    "hammer", "flask", "house",         "heart",     "globe"};

// The routing picker's choices: none ("As set in each conversation"), then every mode but
// manual in declaration order.
inline constexpr std::array<std::optional<core::RoutingMode>, 6> projectRoutingChoices{
    std::nullopt,
    core::RoutingMode::localOnly,
    core::RoutingMode::cloudPreferred,
    core::RoutingMode::balanced,
    core::RoutingMode::costOptimized,
    core::RoutingMode::performanceOptimized};

// "3 conversations · 1 document · 0 memories".
[[nodiscard]] QString projectCounts(const persistence::ProjectSummary &summary);
[[nodiscard]] QString routingChoiceTitle(std::optional<core::RoutingMode> mode);
// The footnote under the model section, naming this computer.
[[nodiscard]] QString routingNote();
// The default model's name as the library describes it, else its identifier; "The app's
// default" without one.
[[nodiscard]] QString defaultModelValue(const ModelLibrary &library,
                                        const persistence::ProjectRecord &project);
// The title, or "New conversation" for an untitled one.
[[nodiscard]] QString conversationRowTitle(const persistence::ConversationRecord &conversation);
// The footer of the documents section, by whether any document is listed or offered.
[[nodiscard]] QString documentsFooter(bool anyDocument);
// The origin's phrase with its first character upper-cased.
[[nodiscard]] QString memoryOriginLine(persistence::MemoryOrigin origin);
// "Add" takes the text when what the store keeps of it (trimmed of white space and line
// breaks) has at least three characters.
[[nodiscard]] bool canAddMemory(std::string_view text);
// "Delete “<name>”?", the name empty while no project is loaded.
[[nodiscard]] QString deleteProjectTitle(const std::optional<persistence::ProjectRecord> &project);

// The editor's writes, each of its own fields only.
[[nodiscard]] ProjectMutation settingSymbol(std::string symbol);
[[nodiscard]] ProjectMutation settingDefaultModel(std::optional<core::ModelRef> model);
[[nodiscard]] ProjectMutation settingRoutingMode(std::optional<core::RoutingMode> mode);
// The name (the stored one kept when `name` is empty) and the instructions.
[[nodiscard]] ProjectMutation settingNameAndInstructions(std::string name,
                                                         std::string instructions);

} // namespace zorva::ui
