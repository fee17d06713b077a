#pragma once

// The sections of the on-device model sheet below its lifecycle block, and the small pieces
// other parts of the sheet use. Each section is a widget the sheet creates once and hands the
// current registry entry and report whenever what it shows may have changed; a section compares
// its new content with the last one and touches its widgets only on a real change.

#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineSnapshot.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"

#include <QString>
#include <QWidget>

#include <cstdint>

namespace zorva::ui {

class AppModel;

// The content of one section for this entry and report. Every section has this form.
class DetailSection : public QWidget {
    Q_OBJECT

public:
    explicit DetailSection(AppModel &app, QWidget *parent = nullptr);

    virtual void showEntry(const local::ModelRegistry::Entry &entry,
                           const local::CompatibilityReport &report) = 0;

protected:
    AppModel &m_app;
};

// "Compatibility": the memory budget bar, fit figures and reasons.
class CompatibilitySection final : public DetailSection {
    Q_OBJECT

public:
    explicit CompatibilitySection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;
};

// "Performance": measured speed on this computer or elsewhere.
class PerformanceSection final : public DetailSection {
    Q_OBJECT

public:
    explicit PerformanceSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;
};

// "What was checked": the validation record, with the probe.
class ValidationSection final : public DetailSection {
    Q_OBJECT

public:
    explicit ValidationSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;
};

// "Licence and provenance": licence, links, where the files come from, the offered update.
class ProvenanceSection final : public DetailSection {
    Q_OBJECT

public:
    explicit ProvenanceSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;
};

// "Model": the table of declared facts.
class FactsSection final : public DetailSection {
    Q_OBJECT

public:
    explicit FactsSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;
};

// "Maintenance" of an installed model: verify, repair and the remove button.
class MaintenanceSection final : public DetailSection {
    Q_OBJECT

public:
    explicit MaintenanceSection(AppModel &app, QWidget *parent = nullptr);
    void showEntry(const local::ModelRegistry::Entry &entry,
                   const local::CompatibilityReport &report) override;

Q_SIGNALS:
    // The remove button was pressed: the sheet asks for confirmation.
    void removeRequested();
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

} // namespace zorva::ui
