#pragma once

#include "ZorvaUI/Arena/ArenaLaneContent.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class MarkdownView;

// One contender's answer with its parameter notes, failure card, output-limit notice and, when
// asked, its measured details. The answer streams into one Markdown view; the rest is made
// again only when it changes.
class ArenaLaneBody final : public QWidget {
    Q_OBJECT

public:
    ArenaLaneBody(bool showDetails, double fontSize, std::function<void()> onRetry,
                  std::function<void()> onOpenModels, QWidget *parent = nullptr);

    void set(const ArenaLane &lane, bool hidden);
    [[nodiscard]] MarkdownView *answer() const noexcept { return m_answer; }
    [[nodiscard]] const ArenaLaneBodyContent &content() const noexcept { return m_content; }

private:
    void rebuildNotes();
    void rebuildExtras();

    bool m_showDetails;
    std::function<void()> m_onRetry;
    std::function<void()> m_onOpenModels;
    QVBoxLayout *m_column;
    QWidget *m_notes = nullptr;
    MarkdownView *m_answer;
    QWidget *m_placeholder;
    design::ZorvaText *m_placeholderText;
    QWidget *m_activity;
    QWidget *m_extras = nullptr;
    ArenaLaneBodyContent m_content;
    bool m_built = false;
};

} // namespace zorva::ui
