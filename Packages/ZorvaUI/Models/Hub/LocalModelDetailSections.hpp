#pragma once

// The sections of the on-device model sheet below its lifecycle block, and the small pieces
// other parts of the sheet use. Each section is a widget the sheet creates once and hands the
// current registry entry and report whenever what it shows may have changed; a section compares
// its new content with the last one and touches its widgets only on a real change.

#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineSnapshot.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaLocal/ModelStore/InstalledVerification.hpp"
#include "ZorvaUI/Shared/WebLinks.hpp"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace zorva::design {
class MetricTile;
class SymbolImage;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class LocalModels;
class MemoryBudgetBar;

// ---- content, pure functions of their inputs ----

// A byte count for people; absent for zero or less.
[[nodiscard]] std::optional<QString> byteText(std::int64_t bytes);

// One label and value line; an absent value shows the row's placeholder.
struct FactLine {
    QString label;
    std::optional<QString> value;
    std::optional<QString> source{};
    bool mono = false;

    friend bool operator==(const FactLine &, const FactLine &) = default;
};

struct CompatibilityContent {
    local::CompatibilityClass compatibility = local::CompatibilityClass::unsupported;
    QString headline;
    std::int64_t need = 0;
    std::int64_t budget = 0;
    std::vector<FactLine> rows;
    // Empty: no "Why" block.
    QStringList reasons;
    QString disclaimer;

    friend bool operator==(const CompatibilityContent &, const CompatibilityContent &) = default;
};
[[nodiscard]] CompatibilityContent compatibilityContent(const local::CompatibilityReport &report,
                                                        const std::string &locale);

// The line under the lifecycle block's heading: what the loaded model takes, or which other
// models hold the memory (their names), or the bytes on disk.
[[nodiscard]] QString memoryLine(const std::optional<local::LoadedModelState> &state, bool loaded,
                                 const std::vector<QString> &otherNames, std::int64_t bytesOnDisk,
                                 const std::string &locale);
// The same over the on-device state, naming the other models from the registry, the catalogue
// or the store.
[[nodiscard]] QString memoryLine(const LocalModels &local, const local::LocalModelCard &card,
                                 bool loaded, const std::vector<local::LoadedModelInfo> &others,
                                 const std::string &locale);

// One measured figure.
struct MetricFigure {
    QString label;
    std::optional<QString> value;
    std::optional<QString> unit;
    QString symbol;

    friend bool operator==(const MetricFigure &, const MetricFigure &) = default;
};
using MetricFigures = std::array<MetricFigure, 3>;
[[nodiscard]] MetricFigures metricFigures(double tokensPerSecond,
                                          std::optional<double> timeToFirstToken,
                                          std::optional<std::int64_t> peakMemoryBytes);

// One of the two performance cards: a badge, the figures when measured, and a line.
struct MeasurementCardContent {
    QString badge;
    QString badgeSymbol;
    std::optional<MetricFigures> figures;
    // Under the figures, or the sentence that stands for them; absent: nothing.
    std::optional<QString> line;

    friend bool operator==(const MeasurementCardContent &,
                           const MeasurementCardContent &) = default;
};
struct PerformanceContent {
    MeasurementCardContent here;
    MeasurementCardContent verification;

    friend bool operator==(const PerformanceContent &, const PerformanceContent &) = default;
};
// `here`: the card's measurement taken on this computer, if any.
[[nodiscard]] PerformanceContent
performanceContent(const local::LocalModelCard &card,
                   const std::optional<local::ModelMeasurement> &here);

struct ProbeLine {
    QString label;
    // Absent: not attempted.
    std::optional<bool> result;

    [[nodiscard]] QString outcome() const;
    [[nodiscard]] QString symbol() const;
    friend bool operator==(const ProbeLine &, const ProbeLine &) = default;
};
struct ValidationContent {
    std::vector<ProbeLine> probes;
    std::optional<QString> notes;
    // Without a record: why there are no rows.
    std::optional<QString> sentence;

    friend bool operator==(const ValidationContent &, const ValidationContent &) = default;
};
[[nodiscard]] ValidationContent validationContent(const local::LocalModelCard &card);

struct UpdateOffer {
    QString summary;
    QString label;
    bool enabled = true;

    friend bool operator==(const UpdateOffer &, const UpdateOffer &) = default;
};
// "Update (" + the available size + ")".
[[nodiscard]] QString updateButtonLabel(std::int64_t availableBytes);

struct ProvenanceInputs {
    bool imported = false;
    std::optional<local::ModelUpdate> update;
    // The model's download job is preparing, downloading or verifying.
    bool downloading = false;
    std::string mirrorHost;
    std::string hubWebAddress;
};
struct ProvenanceContent {
    std::vector<FactLine> rows;
    std::optional<QString> note;
    std::optional<QUrl> licence;
    std::optional<QUrl> repository;
    std::optional<UpdateOffer> update;

    friend bool operator==(const ProvenanceContent &, const ProvenanceContent &) = default;
};
[[nodiscard]] ProvenanceContent provenanceContent(const local::ModelRegistry::Entry &entry,
                                                  const ProvenanceInputs &inputs);

[[nodiscard]] QString thinkingText(const local::ThinkingSupport &thinking);
[[nodiscard]] std::vector<FactLine> factsContent(const local::LocalModelCard &card,
                                                 const std::string &locale);

struct VerificationNotice {
    bool intact = false;
    QString title;
    QString message;

    friend bool operator==(const VerificationNotice &, const VerificationNotice &) = default;
};
struct MaintenanceContent {
    std::optional<VerificationNotice> notice;
    // While verifying.
    std::optional<QString> progress;
    bool verifyEnabled = true;
    bool repairShown = false;

    friend bool operator==(const MaintenanceContent &, const MaintenanceContent &) = default;
};
[[nodiscard]] QString verificationMessage(const local::InstalledVerification &verification);
[[nodiscard]] MaintenanceContent
maintenanceContent(const local::LocalModelCard &card,
                   const std::optional<local::InstalledVerification> &verification, bool verifying,
                   bool downloading);
// "Remove from this computer".
[[nodiscard]] QString removeLabel();

// ---- widgets ----

// The content of one section for this entry and report. Every section has this form.
class DetailSection : public QWidget {
    Q_OBJECT

public:
    explicit DetailSection(AppModel &app, QWidget *parent = nullptr);

    virtual void showEntry(const local::ModelRegistry::Entry &entry,
                           const local::CompatibilityReport &report) = 0;

protected:
    // Whether the content differs from the one shown; stores it.
    template <class T>
    static bool changed(std::optional<T> &shown, T content) {
        if (shown == content) {
            return false;
        }
        shown = std::move(content);
        return true;
    }

    AppModel &m_app;
    QVBoxLayout *m_column;
};

// "Compatibility": the memory budget bar, fit figures and reasons.
class CompatibilitySection final : public DetailSection {
    Q_OBJECT

public:
    explicit CompatibilitySection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

    [[nodiscard]] const std::optional<CompatibilityContent> &content() const { return m_shown; }

private:
    std::optional<CompatibilityContent> m_shown;
    design::SymbolImage *m_symbol;
    design::ZorvaText *m_title;
    design::ZorvaText *m_headline;
    MemoryBudgetBar *m_bar;
    // The figures: the fact column, then the reasons while there are any.
    QWidget *m_rows = nullptr;
    QWidget *m_facts = nullptr;
    QWidget *m_reasons = nullptr;
    design::ZorvaText *m_disclaimer;
};

// "Performance": measured speed on this computer or elsewhere.
class PerformanceSection final : public DetailSection {
    Q_OBJECT

public:
    explicit PerformanceSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

    [[nodiscard]] const std::optional<PerformanceContent> &content() const { return m_shown; }

private:
    std::optional<PerformanceContent> m_shown;
    QWidget *m_body = nullptr;
};

// "What was checked": the validation record, with the probe.
class ValidationSection final : public DetailSection {
    Q_OBJECT

public:
    explicit ValidationSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

    [[nodiscard]] const std::optional<ValidationContent> &content() const { return m_shown; }
    // One check: its symbol, the label and the outcome; read as one element.
    [[nodiscard]] static QWidget *probe(const ProbeLine &line, QWidget *parent);

private:
    std::optional<ValidationContent> m_shown;
    QWidget *m_body = nullptr;
};

// "Licence and provenance": licence, links, where the files come from, the offered update.
class ProvenanceSection final : public DetailSection {
    Q_OBJECT

public:
    explicit ProvenanceSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

    [[nodiscard]] const std::optional<ProvenanceContent> &content() const { return m_shown; }

private:
    std::optional<ProvenanceContent> m_shown;
    QWidget *m_body = nullptr;
    // The fact column inside `m_body`.
    QWidget *m_facts = nullptr;
};

// "Model": the table of declared facts.
class FactsSection final : public DetailSection {
    Q_OBJECT

public:
    explicit FactsSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

    [[nodiscard]] const std::optional<std::vector<FactLine>> &content() const { return m_shown; }

private:
    std::optional<std::vector<FactLine>> m_shown;
    QWidget *m_body = nullptr;
    // The fact column inside `m_body`.
    QWidget *m_facts = nullptr;
};

// "Maintenance" of an installed model: verify, repair and the remove button.
class MaintenanceSection final : public DetailSection {
    Q_OBJECT

public:
    explicit MaintenanceSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

    [[nodiscard]] const std::optional<MaintenanceContent> &content() const { return m_shown; }

Q_SIGNALS:
    // The remove button was pressed: the sheet asks for confirmation.
    void removeRequested();

private:
    // The model the buttons act on.
    std::string m_modelID;
    std::optional<MaintenanceContent> m_shown;
    QVBoxLayout *m_inner;
    QWidget *m_notice = nullptr;
    QWidget *m_progress;
    design::ZorvaText *m_progressText;
    QAbstractButton *m_verify;
    QAbstractButton *m_repair;
};

// The button that forgets a card imported from the Hub, shown while it is not installed.
class ForgetCard final : public DetailSection {
    Q_OBJECT

public:
    explicit ForgetCard(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

Q_SIGNALS:
    // The sheet asks for confirmation.
    void forgetRequested();
};

// Why the last generation ran with a smaller context.
[[nodiscard]] QString contextSentence(const local::ContextDecision &decision);
[[nodiscard]] QString contextSentence(const local::ContextDecision &decision,
                                      const std::string &locale);

} // namespace zorva::ui
