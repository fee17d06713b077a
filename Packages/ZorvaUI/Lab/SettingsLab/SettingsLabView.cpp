#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"

#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/LabLinkRow.hpp"

#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

SettingsLabView::SettingsLabView(Push push, QWidget *parent)
    : LabPage(QStringLiteral("Settings and privacy"), parent)
    , m_push(std::move(push)) {
    auto *privacy = new QWidget(this);
    auto *column = new QVBoxLayout(privacy);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(QStringLiteral("Privacy"), std::nullopt, privacy));
    auto *card = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, privacy);
    card->content()->setSpacing(0);
    const struct {
        const char *title;
        const char *detail;
        const char *symbol;
        const char *identifier;
        bool data;
    } rows[] = {
        {"Your data", "Export everything, or delete by category", "externaldrive", "settings-data",
         true},
        {"About TEVK Zorva", "Version, privacy summary, acknowledgements", "info.circle",
         "settings-about", false},
    };
    for (const auto &row : rows) {
        auto *link = new LabLinkRow(QString::fromUtf8(row.title), QString::fromUtf8(row.detail),
                                    QString::fromUtf8(row.symbol), card);
        link->setObjectName(QString::fromUtf8(row.identifier));
        connect(link, &QAbstractButton::clicked, this, [this, data = row.data] {
            if (m_push) {
                m_push(data ? LabRoute::data() : LabRoute::about());
            }
        });
        card->addContent(link);
    }
    column->addWidget(card);
    addSection(privacy);
}

} // namespace zorva::ui
