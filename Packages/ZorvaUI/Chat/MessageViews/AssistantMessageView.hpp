#pragma once

#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaPersistence/Messages/BranchPosition.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaUI/Chat/Attempt/AnswerWait.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageActions.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageRow.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::design {
class SymbolButton;
class NoticeCard;
class OrbitActivity;
class ZorvaBadge;
class ZorvaText;
} // namespace zorva::design

class QAbstractButton;
class QTimer;

namespace zorva::ui {

class AnswerDetails;
class BranchSwitcher;
class MarkdownView;
class ProviderLogo;
class MessageText;
// One answer of a model: header (logo, name, activity, bookmark mark), the collapsible
// reasoning, the answer as Markdown or the waiting row, requested tools, the error card, and,
// once finished, the footer (version switcher, copy, regenerate, bookmark, details, stop badge)
// with the details panel below it. Every action goes out through `actions`.
//
// For the transcript: build one per assistant row with the stored message and its texts, or,
// for the row being streamed, with isStreaming and the controller's live values; push each
// refresh through setLive(), which touches only this row (the Markdown view keeps its unchanged
// chunks) and emits heightChanged() when its height for the current width moved. When the
// stored message changes (the stream ended, a reload), call setInput(): the reasoning and
// details toggles stay. A virtualised transcript that drops the widget keeps viewState() per
// message and hands it back with setViewState() on the next build. Colours follow the enclosing
// appearance; heightForWidth is exact and cached per width until the content changes.
class AssistantMessageView final : public MessageRow {
    Q_OBJECT

public:
    struct Input {
        persistence::MessageRecord message{};
        std::string text{};
        std::string reasoning{};
        bool isStreaming = false;
        bool isLoadingModel = false;
        std::string modelName{};
        std::optional<std::string> reportedModel{};
        std::optional<std::string> servedBy{};
        std::optional<persistence::BranchPosition> branch{};
        // The pause of the streamed answer before its next attempt.
        std::optional<AnswerWait> wait{};
        // The text is what was shown of an answer whose final write failed.
        bool unsaved = false;
        friend bool operator==(const Input &, const Input &) = default;
    };
    // The local state, which starts false for every new view.
    struct ViewState {
        bool showReasoning = false;
        bool showDetails = false;
        friend bool operator==(const ViewState &, const ViewState &) = default;
    };

    static constexpr int spacing = design::pixels(design::ZorvaSpace::s10);

    // `environment` carries the transcript font size and the code-action handler.
    AssistantMessageView(Input input, MessageActions actions, MarkdownEnvironment environment,
                         QWidget *parent = nullptr);

    // Equal values change nothing.
    void setInput(Input input);
    [[nodiscard]] const Input &input() const { return m_input; }
    // A refresh of the row being streamed.
    void setLive(std::string_view text, std::string_view reasoning, bool isLoadingModel,
                 std::optional<std::string> reportedModel, std::optional<std::string> servedBy);
    // The pause before the streamed answer's next attempt, or none: the waiting row says why
    // and counts the seconds down each second, with a Stop button beside it.
    void setWait(std::optional<AnswerWait> wait);

    [[nodiscard]] ViewState viewState() const { return m_state; }
    void setViewState(ViewState state);
    void toggleReasoning();
    void toggleDetails();

    // Texts chosen from the inputs; a pause counts its whole seconds left from `now`.
    [[nodiscard]] static QString waitingText(const Input &input, core::Date now = core::now());
    [[nodiscard]] static QString reasoningTitle(const Input &input);
    // "· {n} tokens", or empty.
    [[nodiscard]] static QString reasoningNote(const Input &input);
    struct Badge {
        QString text;
        QString symbol;
    };
    [[nodiscard]] static std::optional<Badge> stopBadge(const persistence::MessageRecord &message);
    // "Not saved" for an answer whose final write failed, else the stop badge.
    [[nodiscard]] static std::optional<Badge> footerBadge(const Input &input);
    // Whether the error shows as a card, and its action ("Open Models", "Try again" or none).
    [[nodiscard]] static bool showsErrorCard(const Input &input);
    enum class ErrorAction { none, openModels, retry };
    [[nodiscard]] static ErrorAction errorAction(const core::ZorvaError &error,
                                                 const std::string &text);

    // The parts under their conditions; null when absent.
    [[nodiscard]] QWidget *header() const { return m_header; }
    [[nodiscard]] design::OrbitActivity *headerActivity() const { return m_headerActivity; }
    // The whole reasoning label (symbol, title, token note, chevron) is one button.
    [[nodiscard]] QAbstractButton *reasoningButton() const { return m_reasoningButton; }
    [[nodiscard]] MessageText *reasoningText() const { return m_reasoningText; }
    [[nodiscard]] MarkdownView *markdown() const { return m_markdown; }
    // Made only for a streamed answer.
    [[nodiscard]] QWidget *waitingRow() const { return m_waiting; }
    [[nodiscard]] design::ZorvaText *waitingLabel() const { return m_waitingLabel; }
    // Shown while the answer pauses before its next attempt.
    [[nodiscard]] QAbstractButton *waitStopButton() const { return m_waitStop; }
    [[nodiscard]] const std::vector<design::ZorvaText *> &toolLabels() const { return m_tools; }
    [[nodiscard]] design::NoticeCard *errorCard() const { return m_errorCard; }
    [[nodiscard]] QWidget *footer() const { return m_footer; }
    [[nodiscard]] BranchSwitcher *branchSwitcher() const { return m_switcher; }
    [[nodiscard]] design::SymbolButton *copyButton() const { return m_copy; }
    [[nodiscard]] design::SymbolButton *regenerateButton() const { return m_regenerate; }
    [[nodiscard]] design::SymbolButton *bookmarkButton() const { return m_bookmark; }
    [[nodiscard]] design::SymbolButton *detailsButton() const { return m_detailsButton; }
    [[nodiscard]] design::ZorvaBadge *badge() const { return m_badge; }
    [[nodiscard]] AnswerDetails *details() const { return m_details; }

    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] std::vector<NamedAction> namedActions() const override;
    [[nodiscard]] std::vector<MenuItem> menuItems() const override;

Q_SIGNALS:
    // The height for the current width changed (a live refresh, a toggle).
    void heightChanged();
    void viewStateChanged(ViewState state);

protected:
    [[nodiscard]] int layoutParts(int width, bool place) const override;
    void partsChanged() override;

private:
    void build();
    void buildReasoning();
    void refreshHeader();
    void refreshReasoning();
    void refreshBody();
    void tickWait();
    void refreshDetails();
    void contentChanged();

    Input m_input;
    MessageActions m_actions;
    MarkdownEnvironment m_environment;
    ViewState m_state;

    QWidget *m_header = nullptr;
    ProviderLogo *m_logo = nullptr;
    design::ZorvaText *m_name = nullptr;
    design::OrbitActivity *m_headerActivity = nullptr;
    QWidget *m_bookmarkMark = nullptr;
    QWidget *m_reasoning = nullptr;
    QAbstractButton *m_reasoningButton = nullptr;
    MessageText *m_reasoningText = nullptr;
    MarkdownView *m_markdown = nullptr;
    QWidget *m_waiting = nullptr;
    design::ZorvaText *m_waitingLabel = nullptr;
    QAbstractButton *m_waitStop = nullptr;
    // Ticks at each whole second of a pause.
    QTimer *m_waitClock = nullptr;
    std::vector<design::ZorvaText *> m_tools;
    design::NoticeCard *m_errorCard = nullptr;
    QWidget *m_footer = nullptr;
    BranchSwitcher *m_switcher = nullptr;
    design::SymbolButton *m_copy = nullptr;
    design::SymbolButton *m_regenerate = nullptr;
    design::SymbolButton *m_bookmark = nullptr;
    design::SymbolButton *m_detailsButton = nullptr;
    design::ZorvaBadge *m_badge = nullptr;
    AnswerDetails *m_details = nullptr;
};

} // namespace zorva::ui
