/*
 * Turns records into display texts and the editor's choices into functions that change a stored
 * project. The texts go through one translation context, with names and numbers from the records
 * joined on. The setting functions write nothing themselves: they return a closure owning its
 * values, which can be run later, on another thread, against the record as it then is.
 */
#include "ZorvaUI/Projects/ProjectContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QCoreApplication>

#include <utility>

namespace zorva::ui {
namespace {

QString projectText(const char *text) {
    return QCoreApplication::translate("zorva::ui::Projects", text);
}

// Exactly 1 takes the singular, so 0 gives "0 memories" and 1 gives "1 memory".
QString counted(std::int64_t count, const char *one, const char *many) {
    return QString::number(count) + QLatin1Char(' ') + projectText(count == 1 ? one : many);
}

} // namespace

QString projectCounts(const persistence::ProjectSummary &summary) {
    const QString separator = QStringLiteral(" \u00B7 ");
    return counted(summary.conversationCount, "conversation", "conversations") + separator +
           counted(summary.documentCount, "document", "documents") + separator +
           counted(summary.memoryCount, "memory", "memories");
}

QString routingChoiceTitle(std::optional<core::RoutingMode> mode) {
    if (!mode) {
        return projectText("As set in each conversation");
    }
    return toQString(core::title(*mode));
}

QString routingNote() {
    // The sentence is translated in two pieces around the device noun, so the spaces at the inner
    // ends of the pieces are needed.
    return projectText(
               "\u201COn-device only\u201D keeps every conversation of the project on this ") +
           toQString(core::DeviceName::noun) +
           projectText(" unless a conversation sets its own mode.");
}

QString defaultModelValue(const ModelLibrary &library, const persistence::ProjectRecord &project) {
    if (!project.defaultModel) {
        return projectText("The app's default");
    }
    return toQString(displayName(library, *project.defaultModel));
}

QString conversationRowTitle(const persistence::ConversationRecord &conversation) {
    if (conversation.title.empty()) {
        return projectText("New conversation");
    }
    return toQString(conversation.title);
}

QString documentsFooter(bool anyDocument) {
    if (anyDocument) {
        return projectText("Agents and searches in this project see these documents and the ones "
                           "that belong to no project.");
    }
    return projectText("Import documents in Agents, Knowledge, then file them here.");
}

QString memoryOriginLine(persistence::MemoryOrigin origin) {
    QString phrase = toQString(persistence::label(origin));
    // An empty phrase has no first character to write to.
    if (!phrase.isEmpty()) {
        phrase[0] = phrase[0].toUpper();
    }
    return phrase;
}

bool canAddMemory(std::string_view text) {
    // Trimming comes before counting: "  ab " counts as 2 and is refused, while " abc" counts as 3
    // and is taken.
    return core::text::characterCount(core::text::trimmed(text)) >= 3;
}

QString deleteProjectTitle(const std::optional<persistence::ProjectRecord> &project) {
    return projectText("Delete \u201C") + (project ? toQString(project->name) : QString()) +
           projectText("\u201D?");
}

ProjectMutation settingSymbol(std::string symbol) {
    return [symbol = std::move(symbol)](persistence::ProjectRecord &project) {
        project.symbol = symbol;
    };
}

ProjectMutation settingDefaultModel(std::optional<core::ModelRef> model) {
    // An empty `model` is stored as such and so clears the project's own default, which
    // defaultModelValue() then shows as the app's default.
    return [model = std::move(model)](persistence::ProjectRecord &project) {
        project.defaultModel = model;
    };
}

ProjectMutation settingRoutingMode(std::optional<core::RoutingMode> mode) {
    return [mode](persistence::ProjectRecord &project) { project.routingMode = mode; };
}

ProjectMutation settingNameAndInstructions(std::string name, std::string instructions) {
    return [name = std::move(name),
            instructions = std::move(instructions)](persistence::ProjectRecord &project) {
        // The two fields treat empty input differently: an empty name leaves the stored one alone,
        // whereas empty instructions are written, so that the user can clear them.
        if (!name.empty()) {
            project.name = name;
        }
        project.instructions = instructions;
    };
}

} // namespace zorva::ui
