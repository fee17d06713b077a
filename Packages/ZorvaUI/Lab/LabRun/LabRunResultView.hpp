#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace zorva::design {
class NoticeCard;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class FactRow;
class LabTileGrid;
class MarkdownView;

// What a LabRunResultView shows of a run's state.
struct LabRunContent {
    struct Tile {
        QString label;
        std::optional<QString> value;
        std::optional<QString> unit;
        QString symbol;
        friend bool operator==(const Tile &, const Tile &) = default;
    };
    struct Fact {
        QString label;
        std::optional<QString> value;
        std::optional<QString> source;
        bool mono = false;
        friend bool operator==(const Fact &, const Fact &) = default;
    };
    struct ErrorCard {
        QString title;
        QString message;
        // "Open Models" for a missing or rejected key.
        bool opensModels = false;
        friend bool operator==(const ErrorCard &, const ErrorCard &) = default;
    };

    // The warning's message: the notes joined with single spaces.
    std::optional<QString> notes;
    // The answer as Markdown.
    bool showsText = false;
    // The status line under or instead of the answer, with the activity indicator beside it.
    std::optional<QString> statusLine;
    bool statusActivity = false;
    std::optional<ErrorCard> error;
    bool showsMeasurements = false;
    std::vector<Tile> tiles;
    // None while the run is running.
    std::vector<Fact> facts;
    friend bool operator==(const LabRunContent &, const LabRunContent &) = default;
};

[[nodiscard]] LabRunContent labRunContent(const LabRunState &state, bool showText,
                                          bool showHeaders);
// "Reported by the provider", …; absent without a cost.
[[nodiscard]] std::optional<QString>
labCostBasisLabel(const std::optional<core::CostEstimate> &cost);

// One LabRunController as it runs and after it has ended: the negotiation notes, the answer or
// a status line, the error, and the measurements as tiles and fact rows. The answer is set 16
// points at the default text size, scaled with it.
class LabRunResultView final : public QWidget {
    Q_OBJECT

public:
    LabRunResultView(AppModel &app, LabRunController &run, bool showText, bool showHeaders,
                     QWidget *parent = nullptr);

    [[nodiscard]] static double answerFontSize();
    [[nodiscard]] const LabRunContent &content() const noexcept { return m_content; }
    [[nodiscard]] MarkdownView *answer() const noexcept { return m_answer; }

private:
    void render(LabRunChanges changes);
    void showTiles(const std::vector<LabRunContent::Tile> &tiles);
    void showFacts(const std::vector<LabRunContent::Fact> &facts);

    AppModel &m_app;
    LabRunController &m_run;
    bool m_showText;
    bool m_showHeaders;
    LabRunContent m_content;
    QVBoxLayout *m_column;
    design::NoticeCard *m_notes = nullptr;
    MarkdownView *m_answer;
    QWidget *m_status;
    QWidget *m_activity;
    design::ZorvaText *m_statusText;
    design::NoticeCard *m_error = nullptr;
    QWidget *m_measurements;
    LabTileGrid *m_tileGrid;
    QWidget *m_factColumn;
    std::vector<QWidget *> m_tiles;
    std::vector<FactRow *> m_facts;
};

} // namespace zorva::ui
