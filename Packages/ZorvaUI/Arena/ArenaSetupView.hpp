#pragma once

#include "ZorvaUI/Arena/ArenaDraft.hpp"
#include "ZorvaUI/Arena/ArenaPreflight.hpp"
#include "ZorvaUI/Arena/ArenaTemplateSheet.hpp"

#include <QFuture>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace zorva::design {
class NoticeCard;
class SectionTitle;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ArenaController;
class ArenaWorkspace;
class LabTextArea;
class ParameterEditor;
class ZorvaSheetPresentation;

// The form at the root of the arena tab: the contenders, the prompt, the shared parameters,
// the cost guard with its budget, and the run button. It edits the workspace's draft and
// starts nothing itself: running is `onRun`, the figures come from the preflight of the draft.
class ArenaSetupView final : public QWidget {
    Q_OBJECT

public:
    using OnRun = std::function<QFuture<void>()>;
    using OnOpenLive = std::function<void()>;

    static constexpr int competitorLimit = 4;
    static constexpr std::int64_t maxOutputCeiling = 8192;

    // The form's own state; every form starts with these values.
    struct ViewState {
        bool showPicker = false;
        bool showTemplates = false;
        bool showSystem = false;
        bool localNotice = false;
        bool budgetOn = false;
        QString budgetText;
        bool budgetLoaded = false;
        bool confirmRun = false;
        bool isStarting = false;
    };

    // What the budget line under the field says.
    enum class BudgetStatus { none, above, within, invalid };

    ArenaSetupView(AppModel &app, ArenaWorkspace &workspace, OnRun onRun, OnOpenLive onOpenLive,
                   QWidget *parent = nullptr);
    ~ArenaSetupView() override;

    [[nodiscard]] const ViewState &viewState() const noexcept { return m_view; }
    [[nodiscard]] ArenaPreflight preflight() const;
    [[nodiscard]] std::optional<QString> blocker() const;
    // The budget in force: on, and a number greater than 0.
    [[nodiscard]] std::optional<double> enteredBudget() const;

    // The run button's action: ends editing, then asks or starts.
    void runDecision();
    // Starts unless a start is under way.
    void start();
    // The picker's choice.
    void add(const core::ModelRef &ref);
    void remove(const core::ModelRef &ref);
    // Empties the prompt, the system text and the template.
    void clear();
    // What the template sheet hands back.
    void useTemplate(const persistence::PromptTemplateRecord &record,
                     const ArenaTemplateSheet::Rendered &rendered);
    void loadBudget();

    [[nodiscard]] QMessageBox *confirmation() const { return m_confirmation; }
    [[nodiscard]] ZorvaSheetPresentation &picker() const { return *m_picker; }
    [[nodiscard]] ZorvaSheetPresentation &templates() const { return *m_templates; }

    // ---- What the form shows, from its inputs ----
    // A budget as typed: "," read as ".", then a number with nothing before or after it.
    [[nodiscard]] static std::optional<double> parseBudget(std::string_view text);
    [[nodiscard]] static std::optional<double> enteredBudget(bool budgetOn, const QString &text);
    // A stored budget as the field shows it ("%g").
    [[nodiscard]] static QString budgetText(double budgetUSD);
    [[nodiscard]] static std::optional<QString> blocker(bool noSelectableModel,
                                                        const ArenaDraft &draft);
    [[nodiscard]] static QString costLine(const ArenaPreflight::Row &row);
    [[nodiscard]] static QString totalLine(const ArenaPreflight &preflight);
    [[nodiscard]] static bool asksToConfirm(const ArenaPreflight &preflight,
                                            std::optional<double> budget);
    [[nodiscard]] static QString confirmTitle(const ArenaPreflight &preflight,
                                              std::optional<double> budget);
    [[nodiscard]] static QString confirmMessage(const ArenaPreflight &preflight,
                                                std::optional<double> budget);
    [[nodiscard]] static BudgetStatus budgetStatus(const ArenaPreflight &preflight,
                                                   std::optional<double> budget);
    // The draft the template handler writes.
    [[nodiscard]] static ArenaDraft templated(ArenaDraft draft,
                                              const persistence::PromptTemplateRecord &record,
                                              const ArenaTemplateSheet::Rendered &rendered);
    // "Every parameter … listed under its name.", the unknown-price line and the others.
    [[nodiscard]] static QString unknownPriceLine(std::int64_t count);
    [[nodiscard]] static QString upperBoundNote(std::int64_t promptTokens);
    [[nodiscard]] static QString fitWarning(std::int64_t promptTokens);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    QWidget *buildCompetitors();
    QWidget *buildPrompt();
    QWidget *buildParameters();
    QWidget *buildCost();
    QWidget *buildRun();

    // Everything the draft, the library or the live comparison decide.
    void render();
    void renderLive();
    void renderCompetitors(const ArenaPreflight &preflight);
    void renderPrompt();
    void renderCost(const ArenaPreflight &preflight);
    void renderRun();
    void writeDraft(ArenaDraft draft);
    // The user's edits of the budget; saves them once the stored budget has been read.
    void budgetEdited();
    void saveBudget();
    void endEditing();

    AppModel &m_app;
    ArenaWorkspace &m_workspace;
    OnRun m_onRun;
    OnOpenLive m_onOpenLive;
    ViewState m_view;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_liveCard = nullptr;
    QAbstractButton *m_liveButton = nullptr;
    QWidget *m_liveIcon = nullptr;
    QWidget *m_liveActivity = nullptr;
    design::ZorvaText *m_liveTitle = nullptr;
    design::ZorvaText *m_liveSubtitle = nullptr;

    design::SectionTitle *m_competitorsTitle = nullptr;
    QWidget *m_noModel = nullptr;
    QWidget *m_competitorsCard = nullptr;
    QVBoxLayout *m_rows = nullptr;
    std::vector<QWidget *> m_rowWidgets;
    // What the rows were drawn from: rebuilt only when this changes.
    std::vector<ArenaPreflight::Row> m_rowsShown;
    bool m_rowsDrawn = false;
    QAbstractButton *m_addRow = nullptr;
    design::ZorvaText *m_addText = nullptr;
    QWidget *m_notice = nullptr;

    QVBoxLayout *m_promptSection = nullptr;
    design::SectionTitle *m_promptTitle = nullptr;
    QWidget *m_badgeRow = nullptr;
    LabTextArea *m_prompt = nullptr;
    QWidget *m_systemHeading = nullptr;
    LabTextArea *m_system = nullptr;
    QAbstractButton *m_addSystem = nullptr;
    QAbstractButton *m_loadTemplate = nullptr;
    QAbstractButton *m_clear = nullptr;

    ParameterEditor *m_parameters = nullptr;
    QCheckBox *m_blind = nullptr;

    QVBoxLayout *m_costLines = nullptr;
    QWidget *m_costEmpty = nullptr;
    QWidget *m_costFigures = nullptr;
    design::ZorvaText *m_total = nullptr;
    design::ZorvaText *m_unknown = nullptr;
    design::ZorvaText *m_note = nullptr;
    std::vector<std::pair<design::ZorvaText *, design::ZorvaText *>> m_costRows;
    QCheckBox *m_budgetToggle = nullptr;
    QWidget *m_budgetRow = nullptr;
    QLineEdit *m_budgetField = nullptr;
    design::ZorvaText *m_budgetStatus = nullptr;

    QAbstractButton *m_run = nullptr;
    design::ZorvaText *m_blocker = nullptr;

    ZorvaSheetPresentation *m_picker = nullptr;
    ZorvaSheetPresentation *m_templates = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
