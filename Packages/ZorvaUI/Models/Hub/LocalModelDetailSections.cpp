#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"

#include "ZorvaUI/App/AppModel.hpp"

namespace zorva::ui {

DetailSection::DetailSection(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app) {}

CompatibilitySection::CompatibilitySection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-compatibility"));
}
void CompatibilitySection::showEntry(const local::ModelRegistry::Entry &,
                                     const local::CompatibilityReport &) {}

PerformanceSection::PerformanceSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-performance"));
}
void PerformanceSection::showEntry(const local::ModelRegistry::Entry &,
                                   const local::CompatibilityReport &) {}

ValidationSection::ValidationSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-validation"));
}
void ValidationSection::showEntry(const local::ModelRegistry::Entry &,
                                  const local::CompatibilityReport &) {}

ProvenanceSection::ProvenanceSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-provenance"));
}
void ProvenanceSection::showEntry(const local::ModelRegistry::Entry &,
                                  const local::CompatibilityReport &) {}

FactsSection::FactsSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-facts"));
}
void FactsSection::showEntry(const local::ModelRegistry::Entry &,
                             const local::CompatibilityReport &) {}

MaintenanceSection::MaintenanceSection(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-maintenance"));
}
void MaintenanceSection::showEntry(const local::ModelRegistry::Entry &,
                                   const local::CompatibilityReport &) {}

ForgetCard::ForgetCard(AppModel &app, QWidget *parent)
    : DetailSection(app, parent) {
    setObjectName(QStringLiteral("detail-forget-card"));
}
void ForgetCard::showEntry(const local::ModelRegistry::Entry &,
                           const local::CompatibilityReport &) {}

QString contextSentence(const local::ContextDecision &) {
    return {};
}

} // namespace zorva::ui
