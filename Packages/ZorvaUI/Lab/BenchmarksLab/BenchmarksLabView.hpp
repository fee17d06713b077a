/*
 * Declares a Qt page that shows benchmark runs, stored records and a latency probe as sections of
 * widgets. The section functions return the widgets that make up the page, while members point to
 * the parts that later change. State then flows from the controller through render, which takes a
 * set of changes, with narrower render functions for single parts of the page. Record entries are
 * split into those measured here and the others, and one card-placing function can serve both, as
 * each group has its own layout and map of kept cards. Most widget pointers start null, so a
 * section has to be built before anything is rendered into it.
 */
#pragma once

#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabContent.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QComboBox;
class QCheckBox;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace zorva::design {
class NoticeCard;
class SectionTitle;
class SegmentedControl;
class ZorvaProgressBar;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class BenchmarkChartCard;
class BenchmarkRecordCard;
class BenchmarkResultCard;
class BenchmarksPageController;
class LabLoading;
class LabRunResultView;
class ModelChoiceRow;
class ZorvaSheet;
class ZorvaSheetPresentation;

// The benchmarks page: on-device speed, cold and warm, the records measured here and
// elsewhere, the catalogue's reference figures and cloud latency. It renders its controller's
// state and starts no store work itself; it follows the store while shown.
class BenchmarksLabView final : public LabPage {
    Q_OBJECT

public:
    using Bar = BenchmarkBar;

    // `app` must outlive the page.
    explicit BenchmarksLabView(AppModel &app, QWidget *parent = nullptr);
    ~BenchmarksLabView() override;

    // Dereferences without a check, so the constructor has to set m_controller, which has no null
    // default, and it must stay valid as long as callers use the page.
    [[nodiscard]] BenchmarksPageController &controller() const noexcept { return *m_controller; }
    // The "More" menu, shown in the navigation bar.
    [[nodiscard]] QToolButton *menuButton() const noexcept { return m_menuButton; }
    [[nodiscard]] QMenu *menu() const noexcept { return m_menu; }
    // The share sheet while an export waits to be shared.
    [[nodiscard]] ZorvaSheet *shareSheet() const noexcept;
    [[nodiscard]] ZorvaSheetPresentation *pickerPresentation() const noexcept { return m_picker; }

    // The card of the last run's result, and one prompt's line in it.
    [[nodiscard]] static BenchmarkResultCard *resultCard(const local::LocalBenchmarkResult &result,
                                                         QWidget *parent = nullptr);
    [[nodiscard]] static QString sampleLine(const local::LocalBenchmarkResult::Sample &sample);
    [[nodiscard]] bool isHere(const persistence::BenchmarkRecord &record) const;
    // Both lists hold pointers to entries, not copies. Use them promptly: they dangle once the
    // entries they point to are moved or destroyed.
    [[nodiscard]] std::vector<const BenchmarkEntry *> hereRecords() const;
    [[nodiscard]] std::vector<const BenchmarkEntry *> otherRecords() const;
    [[nodiscard]] std::vector<Bar> bars(const std::vector<const BenchmarkEntry *> &records) const;
    // `notes` may be empty. Being static, the function takes nothing from the page, so whatever
    // the line needs must come in through its arguments.
    [[nodiscard]] static QString factsLine(const persistence::BenchmarkRecord &record,
                                           const std::optional<BenchmarkNotes> &notes);

protected:
    // Qt also sends show and hide events when the window is restored or minimised, so this pair
    // can run many times in one page's life and must cope with repeats.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *localSection();
    QWidget *runCard();
    QWidget *thisDeviceSection();
    QWidget *verificationMacSection();
    QWidget *probeSection();
    QWidget *otherRecordsSection();
    void buildMenu();

    void render(BenchmarksPageChanges what);
    void renderLocal();
    void renderSets();
    void renderModels();
    void renderRecords();
    void renderCatalogue();
    void renderProbe();
    void renderExported();
    void askToClear();
    [[nodiscard]] BenchmarkRecordContent recordContent(const BenchmarkEntry &entry) const;
    [[nodiscard]] BenchmarkRecordCard *recordCard(const BenchmarkEntry &entry,
                                                  BenchmarkRecordContent content);
    // `kept` is a mutable reference, so cards can be carried over from one call to the next by
    // their string key. These are raw pointers: a card that is deleted must leave the map too.
    void placeCards(QVBoxLayout *layout, const std::vector<const BenchmarkEntry *> &entries,
                    std::unordered_map<std::string, BenchmarkRecordCard *> &kept);

    AppModel &m_app;
    BenchmarksPageController *m_controller;

    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;

    // The run section.
    design::SectionTitle *m_runTitle = nullptr;
    QWidget *m_emptyCard = nullptr;
    QWidget *m_runCard = nullptr;
    QComboBox *m_model = nullptr;
    design::SegmentedControl *m_sets = nullptr;
    QVBoxLayout *m_setsLayout = nullptr;
    std::vector<local::LocalBenchmark::PromptSet> m_shownSets;
    design::ZorvaText *m_setDescription = nullptr;
    QCheckBox *m_reload = nullptr;
    QWidget *m_progressBlock = nullptr;
    design::ZorvaProgressBar *m_progress = nullptr;
    design::ZorvaText *m_progressText = nullptr;
    QAbstractButton *m_stop = nullptr;
    QAbstractButton *m_run = nullptr;
    QWidget *m_errorSlot = nullptr;
    // Becomes null by itself when the card is deleted, so test it before use. The slot around it
    // is a plain pointer and gives no such signal.
    QPointer<design::NoticeCard> m_error;
    QWidget *m_resultSlot = nullptr;
    QPointer<BenchmarkResultCard> m_result;
    // Observes a result it does not own, so it must not be dereferenced after that result is
    // destroyed or replaced.
    const local::LocalBenchmarkResult *m_shownResult = nullptr;

    // History here.
    design::SectionTitle *m_hereTitle = nullptr;
    QWidget *m_historyErrorSlot = nullptr;
    LabLoading *m_loading = nullptr;
    QWidget *m_hereBody = nullptr;
    QWidget *m_compare = nullptr;
    BenchmarkChartCard *m_chart = nullptr;
    QVBoxLayout *m_hereCards = nullptr;
    // Separate from m_otherKept because a widget can sit in only one place: with a shared map, a
    // key present in both lists would give one card for two layouts.
    std::unordered_map<std::string, BenchmarkRecordCard *> m_hereKept;

    // The catalogue.
    QWidget *m_catalogueSection = nullptr;

    // The probe.
    ModelChoiceRow *m_probeModel = nullptr;
    design::ZorvaText *m_probeLocalNote = nullptr;
    QAbstractButton *m_probeRun = nullptr;
    QAbstractButton *m_probeStop = nullptr;
    QVBoxLayout *m_probeCardLayout = nullptr;
    LabRunResultView *m_probeResult = nullptr;

    // The others.
    QWidget *m_otherSection = nullptr;
    design::SectionTitle *m_otherTitle = nullptr;
    QVBoxLayout *m_otherCards = nullptr;
    std::unordered_map<std::string, BenchmarkRecordCard *> m_otherKept;

    ZorvaSheetPresentation *m_picker = nullptr;
    // Reading a QPointer casts from QObject to the sheet's type, which needs the full class; that
    // is why shareSheet() is not inline like the other getters.
    QPointer<ZorvaSheet> m_shareSheet;
    bool m_confirming = false;
};

} // namespace zorva::ui
