#pragma once

#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserController.hpp"
#include "ZorvaUI/Models/Hub/HubTaskFilter.hpp"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace zorva::local {
struct HubDiscovery;
} // namespace zorva::local

namespace zorva::design {
class SectionTitle;
class ZorvaButton;
class ZorvaCard;
} // namespace zorva::design

namespace zorva::ui {

class Runner;

class AppModel;
class HubResultRow;
class ModelsChip;

// The Hugging Face search page of the Models tab: the search row, the filter chips, the
// outcome of the latest search and a note on what a Hub model is. Owns its controller; a
// result's row asks for its repository page through `repositoryChosen`.
class HubBrowserScreen final : public QWidget {
    Q_OBJECT

public:
    // A filter chip's title and whether it is drawn active.
    struct Chip {
        QString title;
        bool active = false;
        friend bool operator==(const Chip &, const Chip &) = default;
    };
    struct SizeOption {
        QString label;
        std::optional<std::int64_t> maxBytes;
    };
    // What the phase shows.
    struct PhaseContent {
        enum class Kind { intro, searching, empty, results, failed };
        Kind kind = Kind::intro;
        QString title;
        QString message;
        friend bool operator==(const PhaseContent &, const PhaseContent &) = default;
    };

    // On the application's Hub and this computer's facts.
    explicit HubBrowserScreen(AppModel &app, QWidget *parent = nullptr);
    // Its searches run on `runner`, which must outlive it.
    HubBrowserScreen(const local::HubDiscovery &hub, local::DeviceFacts device, Runner &runner,
                     QWidget *parent = nullptr);
    ~HubBrowserScreen() override;

    [[nodiscard]] static QString navigationTitle();
    [[nodiscard]] static QString note();
    // The Search button: a text, or the publisher chip on.
    [[nodiscard]] static bool canSearch(const std::string &text, bool mlxCommunityOnly);
    [[nodiscard]] static const std::vector<std::optional<std::int64_t>> &quantizationOptions();
    [[nodiscard]] static const std::vector<SizeOption> &sizeOptions();
    // "Any quantization", "4-bit".
    [[nodiscard]] static QString bitsLabel(std::optional<std::int64_t> bits);
    [[nodiscard]] static Chip taskChip(HubTaskFilter task);
    [[nodiscard]] static Chip quantizationChip(std::optional<std::int64_t> bits);
    // Titled by the first option of that value, "Any size" when none has it.
    [[nodiscard]] static Chip sizeChip(std::optional<std::int64_t> maxBytes);
    [[nodiscard]] static PhaseContent phaseContent(const HubBrowserController::Phase &phase,
                                                   const std::string &searchedText);

    [[nodiscard]] HubBrowserController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] QLineEdit *searchField() const noexcept { return m_field; }
    [[nodiscard]] design::ZorvaButton *searchButton() const noexcept { return m_run; }
    // Starts a search with the text and filters now.
    void search();

Q_SIGNALS:
    void repositoryChosen(const QString &repo);

private:
    QWidget *searchRow();
    QWidget *filterBar();
    QToolButton *menuChip(const char *name, const QString &menuTitle);
    void updatePublisherChip();
    void updateChips();
    void updateSearchButton();
    void rerun();
    void showPhase();
    void showResults(const std::vector<local::HubSearchResult> &results,
                     const PhaseContent &content);

    std::unique_ptr<const local::HubDiscovery> m_hub;
    local::DeviceFacts m_device;
    HubBrowserController *m_controller;
    QWidget *m_searchBox = nullptr;
    QLineEdit *m_field = nullptr;
    design::ZorvaButton *m_run = nullptr;
    QHBoxLayout *m_chips = nullptr;
    ModelsChip *m_publisher = nullptr;
    QToolButton *m_task = nullptr;
    QToolButton *m_quantization = nullptr;
    QToolButton *m_size = nullptr;
    QVBoxLayout *m_phase = nullptr;
    // What a phase other than results shows; replaced at each phase.
    QWidget *m_shown = nullptr;
    // The results stay, hidden in other phases: a new search rebinds the rows it has and hides
    // those it does not need, so that it builds none it built before.
    QWidget *m_results = nullptr;
    design::SectionTitle *m_resultsTitle = nullptr;
    design::ZorvaCard *m_resultsCard = nullptr;
    std::vector<HubResultRow *> m_rows;
    // The divider above each row but the first.
    std::vector<QWidget *> m_dividers;
};

} // namespace zorva::ui
