#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaUI/Arena/ArenaLaneCard.hpp"
#include "ZorvaUI/Arena/ArenaSessionContent.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QDialog;
class QHBoxLayout;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace zorva::design {
class BusyIndicator;
class SegmentedControl;
class ZorvaButton;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ArenaController;
class ArenaFusionView;
class ArenaLaneCard;
class ArenaMetricsTable;
class ArenaOverviewStrip;
class ArenaPromptCard;
class ZorvaSheet;

// The page of one comparison, live or reopened: the answers side by side in cards, stacked in
// the compare list with a table of measurements, or fused by a chosen model. It keeps only view
// state; every change goes through the controller, the toast or the tab. A streaming lane
// refreshes only its own card, chip and table column, at most once a frame; its answer is
// rendered again only on screen, paced by what the last rendering cost.
class ArenaSessionView final : public QWidget {
    Q_OBJECT

public:
    using Mode = ArenaSessionMode;
    // Refills the setup from a comparison: its record and the contenders still available.
    using OnReuse = std::function<void(const persistence::ArenaSessionRecord &,
                                       const std::vector<core::ModelRef> &)>;

    ArenaSessionView(AppModel &app, std::shared_ptr<ArenaController> controller, OnReuse onReuse,
                     QWidget *parent = nullptr);
    ~ArenaSessionView() override;

    // The mode whose raw value is exactly `raw`.
    [[nodiscard]] static std::optional<Mode> mode(std::string_view raw) {
        return ArenaSessionContent::mode(raw);
    }

    [[nodiscard]] ArenaController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] const OnReuse &onReuse() const noexcept { return m_onReuse; }

    [[nodiscard]] Mode mode() const noexcept { return m_mode; }
    void setMode(Mode mode);
    [[nodiscard]] std::optional<std::string> currentPage() const;
    [[nodiscard]] std::optional<std::string> firstToFinish() const;
    [[nodiscard]] std::string title() const;
    [[nodiscard]] double fontSize() const noexcept { return m_fontSize; }
    [[nodiscard]] bool isExporting() const noexcept { return m_isExporting; }
    [[nodiscard]] const std::optional<ExportedFile> &exported() const noexcept {
        return m_exported;
    }
    [[nodiscard]] const std::set<std::string> &expanded() const noexcept { return m_expanded; }

    // The actions of the page, as its controls run them.
    void select(const std::string &entryID);
    void exportAs(persistence::ExportFormat format);
    // Opens the rename prompt, starting from the session's title.
    QDialog *rename();
    void reveal();
    void reuse();
    void toggleExpanded(std::string entryID);

    [[nodiscard]] QMenu *menu() const noexcept { return m_menu; }
    // Fills the menu with the items the state allows (also when it opens).
    void fillMenu();
    [[nodiscard]] ArenaOverviewStrip *strip() const noexcept { return m_strip; }
    [[nodiscard]] ArenaMetricsTable *table() const noexcept { return m_table; }
    [[nodiscard]] ArenaFusionView *fusionView() const noexcept { return m_fusion; }
    [[nodiscard]] const std::vector<ArenaLaneCard *> &cards() const noexcept { return m_cards; }
    [[nodiscard]] const std::vector<ArenaLaneCard *> &compareCards() const noexcept {
        return m_compareCards;
    }
    [[nodiscard]] QWidget *bottomBar() const noexcept { return m_bar; }
    [[nodiscard]] ZorvaSheet *shareSheet() const noexcept;
    [[nodiscard]] bool isTicking() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed(int what, int lane);
    void showTitle();
    void showFailure();
    void showBar();
    void showMarks();
    void rebuildLanes();
    void refreshLane(std::size_t position);
    void setCard(ArenaLaneCard &card, QScrollArea &scroll, const ArenaLane &lane,
                 const ArenaLaneShown &shown, bool expanded);
    [[nodiscard]] bool onScreen(const ArenaLaneCard &card, const QScrollArea &scroll) const;
    // Refreshes the lanes changed since the last frame, and those kept stale on screen.
    void frame();
    void scheduleFrame(std::chrono::milliseconds in);
    // Takes up again the answers left stale once their cards may have come into view.
    void recheck();
    void refreshAll();
    void layCards();
    void buildCompare();
    void tick();
    void act(const std::string &entryID, int action);
    void setExported(std::optional<ExportedFile> file);
    [[nodiscard]] ArenaLaneHooks hooks();

    AppModel &m_app;
    std::shared_ptr<ArenaController> m_controller;
    OnReuse m_onReuse;

    // View state.
    Mode m_mode = Mode::cards;
    std::optional<std::string> m_page;
    std::optional<ExportedFile> m_exported;
    bool m_isExporting = false;
    bool m_renaming = false;
    QString m_newTitle;
    std::set<std::string> m_expanded;
    double m_fontSize = 16;
    bool m_accessibilitySize = false;

    design::ZorvaText *m_title = nullptr;
    QToolButton *m_menuButton = nullptr;
    design::BusyIndicator *m_exportBusy = nullptr;
    QMenu *m_menu = nullptr;
    QVBoxLayout *m_frame = nullptr;
    QWidget *m_failure = nullptr;
    ArenaOverviewStrip *m_strip = nullptr;
    design::SegmentedControl *m_modePicker = nullptr;
    QStackedWidget *m_content = nullptr;
    QScrollArea *m_pager = nullptr;
    QWidget *m_row = nullptr;
    std::vector<ArenaLaneCard *> m_cards;
    QScrollArea *m_compare = nullptr;
    QVBoxLayout *m_compareList = nullptr;
    ArenaPromptCard *m_promptCard = nullptr;
    ArenaMetricsTable *m_table = nullptr;
    std::vector<ArenaLaneCard *> m_compareCards;
    ArenaFusionView *m_fusion = nullptr;
    QWidget *m_bar = nullptr;
    design::ZorvaText *m_barHeadline = nullptr;
    design::ZorvaText *m_barDetail = nullptr;
    design::ZorvaButton *m_barButton = nullptr;
    std::optional<ArenaSessionContent::BarAction> m_barAction;
    QTimer *m_timer = nullptr;
    // Lane changes wait for the next frame; a streaming answer's rendering for its due time.
    QTimer *m_frameTimer = nullptr;
    std::set<std::size_t> m_dirty;
    std::unordered_map<const ArenaLaneCard *, std::chrono::steady_clock::time_point> m_answerDue;
    std::chrono::steady_clock::duration m_frameSpent{};
    QPointer<ZorvaSheet> m_shareSheet;
    std::optional<std::string> m_shownFirst;
};

} // namespace zorva::ui
