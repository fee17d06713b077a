#include "ZorvaUI/Models/Hub/LocalModelCardView.hpp"

#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Models/Support/ModelFormat.hpp"
#include "ZorvaUI/Shell/ProviderLogo.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

namespace {
using design::ZorvaColor;
using design::ZorvaFont;
} // namespace

ContentButton::ContentButton(QWidget *parent)
    : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ContentButton::sizeHint() const {
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QSize ContentButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

bool ContentButton::hasHeightForWidth() const {
    return layout() && layout()->hasHeightForWidth();
}

int ContentButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void ContentButton::paintEvent(QPaintEvent *) {
    if (hasFocus()) {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

QString LocalModelCardView::factsLine(const local::LocalModelCard &card) {
    QStringList pieces;
    if (card.parameterCount) {
        pieces << ModelFormat::parameters(*card.parameterCount);
    }
    pieces << QString::fromStdString(card.quantization)
           << QString::fromStdString(local::MemoryGovernor::format(card.totalBytes))
           << QString::fromStdString(card.licenseID);
    return pieces.join(QStringLiteral(" · "));
}

LocalModelCardView::LocalModelCardView(const LocalModels &local, local::ModelRegistry::Entry entry,
                                       std::function<void()> openDetail, QWidget *parent)
    : ZorvaCard(defaultPadding, defaultRadius, std::nullopt, parent)
    , m_entry(std::move(entry))
    , m_header(new ContentButton(this))
    , m_compatibility(new CompatibilityLabel(report(local, m_entry.card), m_header)) {
    const local::LocalModelCard &card = m_entry.card;
    const QString id = QString::fromStdString(card.id);
    setObjectName(QStringLiteral("model-") + id);
    content()->setSpacing(12);

    m_header->setObjectName(QStringLiteral("model-card-") + id);
    m_header->setAccessibleName(QString::fromStdString(card.displayName));
    m_header->setAccessibleDescription(QStringLiteral("Shows the model card"));
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new ProviderLogo(core::ModelRef(core::ProviderKind::mlx, card.id),
                                    card.publisher, 40, m_header),
                   0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *name =
        new design::ZorvaText(QString::fromStdString(card.displayName), ZorvaFont::bodyEmphasis(),
                              ZorvaColor::textPrimary, m_header);
    name->setObjectName(QStringLiteral("model-card-name"));
    auto *facts = new design::ZorvaText(factsLine(card), ZorvaFont::caption(),
                                        ZorvaColor::textSecondary, m_header);
    facts->setObjectName(QStringLiteral("model-card-facts"));
    column->addWidget(name);
    column->addWidget(facts);
    column->addWidget(m_compatibility);
    row->addLayout(column, 1);
    if (openDetail) {
        connect(m_header, &QAbstractButton::clicked, this, std::move(openDetail));
    }
    addContent(m_header);
}

} // namespace zorva::ui
