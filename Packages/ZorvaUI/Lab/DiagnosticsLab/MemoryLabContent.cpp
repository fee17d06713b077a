/*
 * Turns memory records and page state into the words and the one body choice the memory page
 * shows. Each function works only from its arguments, apart from the notice, which names the
 * device. The view calls memoryBody first and asks for the count only when a list is there to be
 * counted, while acceptedMemoryText is the shared test of whether typed text may be stored.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <algorithm>

namespace zorva::ui {

QString memoryNotice() {
    return QStringLiteral(
               "Enabled memories are added to the instructions of a chat when “Use saved "
               "memories” is on in that conversation's settings (up to the 40 most recent). "
               "With a cloud model they are sent to that provider along with your message; with "
               "an on-device model they never leave this %1. Nothing is remembered "
               "automatically: only what you write here.")
        .arg(toQString(core::DeviceName::noun));
}

// Memories win over an error: after one good read, a later failure still gives the list or the
// empty line, with the error shown beside it. An error before the first good read gives nothing,
// so the loading sign stops.
MemoryBody memoryBody(const MemoryLabState &state) {
    if (!state.memories) {
        return state.error ? MemoryBody::nothing : MemoryBody::loading;
    }
    return state.memories->empty() ? MemoryBody::empty : MemoryBody::list;
}

std::optional<QString> acceptedMemoryText(const QString &text) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

QString enabledDetail(const std::vector<persistence::MemoryRecord> &memories) {
    const auto enabled =
        std::count_if(memories.begin(), memories.end(),
                      [](const persistence::MemoryRecord &memory) { return memory.enabled; });
    // Both numbers go into one arg call, which fills %1 and %2 in a single pass.
    return QStringLiteral("%1 of %2 enabled")
        .arg(QString::number(enabled), QString::number(memories.size()));
}

QString memorySavedLine(const persistence::MemoryRecord &memory, const std::string &locale,
                        const std::string &timeZone) {
    QString line = QStringLiteral("Saved ") +
                   QString::fromStdString(formatDate(memory.createdAt, locale, timeZone));
    if (memory.sourceConversationID) {
        line += QStringLiteral(" · from a conversation");
    }
    return line;
}

QString memoryToggleLabel(bool enabled) {
    return enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
}

} // namespace zorva::ui
