#include "ZorvaUI/Models/Hub/LocalModelDetailSheet.hpp"

#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Shell/ProviderLogo.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

namespace {

using design::ZorvaColor;
using design::ZorvaFont;

QString text(const std::string &value) {
    return QString::fromStdString(value);
}

// Flat, and never pressed by Return from a field.
QPushButton *makeDone(QWidget *parent) {
    auto *done = new QPushButton(QStringLiteral("Done"), parent);
    done->setFlat(true);
    done->setAutoDefault(false);
    return done;
}

} // namespace

LocalModelDetailSheet::LocalModelDetailSheet(LocalModels &local, std::string modelID,
                                             QWidget *parent)
    : QWidget(parent)
    , m_local(local)
    , m_modelID(std::move(modelID))
    , m_title(new QLabel(this))
    , m_done(makeDone(this))
    , m_frame(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("model-detail"));
    m_title->setObjectName(QStringLiteral("detail-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ZorvaFont::headline());
    m_title->setAlignment(Qt::AlignCenter);
    m_done->setObjectName(QStringLiteral("detail-done"));
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    bar->addSpacing(m_done->sizeHint().width());
    bar->addWidget(m_title, 1);
    bar->addWidget(m_done);
    m_frame->setContentsMargins(0, 0, 0, 0);
    m_frame->setSpacing(0);
    m_frame->addLayout(bar);
    connect(m_done, &QAbstractButton::clicked, this, [this] {
        Q_EMIT dismissRequested();
        if (window() != this) {
            window()->close();
        }
    });
    connect(&m_local, &LocalModels::registryChanged, this, &LocalModelDetailSheet::rebuild);
    connect(&m_local, &LocalModels::reportsChanged, this, &LocalModelDetailSheet::rebuild);
    rebuild();
}

QString LocalModelDetailSheet::navigationTitle() const {
    const auto *entry = m_local.registry().entry(m_modelID);
    return entry ? text(entry->card.displayName) : QStringLiteral("Model");
}

QWidget *LocalModelDetailSheet::header(const LocalModels &local, const local::LocalModelCard &card,
                                       const local::CompatibilityReport &report, QWidget *parent) {
    auto *out = new QWidget(parent);
    out->setObjectName(QStringLiteral("detail-header"));
    auto *column = new QVBoxLayout(out);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(
        new ProviderLogo(core::ModelRef(core::ProviderKind::mlx, card.id), card.publisher, 52, out),
        0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(new design::ZorvaText(text(card.displayName), ZorvaFont::title(),
                                           ZorvaColor::textPrimary, out));
    names->addWidget(new design::ZorvaText(text(card.publisher), ZorvaFont::subheadline(),
                                           ZorvaColor::textSecondary, out));
    names->addWidget(new CompatibilityLabel(report, out));
    row->addLayout(names, 1);
    column->addLayout(row);

    const bool imported = isImported(local, card.id);
    const std::vector<BackedCapability> capabilities = BackedCapability::of(card);
    if (!capabilities.empty() || card.status != local::ModelStatus::verified || imported) {
        auto *badges = new QWidget(out);
        badges->setObjectName(QStringLiteral("detail-badges"));
        auto *flow = new design::FlowLayout(4, badges);
        using Tone = design::ZorvaBadge::Tone;
        if (card.status == local::ModelStatus::experimental) {
            flow->addWidget(new design::ZorvaBadge(QStringLiteral("Experimental"),
                                                   QStringLiteral("flask"), Tone::warning, badges));
        }
        if (card.status == local::ModelStatus::unsupported) {
            flow->addWidget(new design::ZorvaBadge(QStringLiteral("Unsupported"),
                                                   QStringLiteral("xmark.octagon"), Tone::danger,
                                                   badges));
        }
        if (imported) {
            flow->addWidget(new design::ZorvaBadge(
                QStringLiteral("Added by you"), QStringLiteral("person"), Tone::neutral, badges));
        }
        for (const BackedCapability &capability : capabilities) {
            auto *badge = new design::ZorvaBadge(text(capability.title), text(capability.symbol),
                                                 Tone::neutral, badges);
            badge->setObjectName(text(capability.id));
            flow->addWidget(badge);
        }
        column->addWidget(badges);
    }

    if (card.status != local::ModelStatus::verified && card.statusNote &&
        !card.statusNote->empty()) {
        const bool experimental = card.status == local::ModelStatus::experimental;
        column->addWidget(new design::NoticeCard(
            experimental ? design::NoticeCard::Kind::warning : design::NoticeCard::Kind::error,
            experimental ? QStringLiteral("Experimental model") : QStringLiteral("Unsupported"),
            text(*card.statusNote), std::nullopt, nullptr, out));
    }
    return out;
}

void LocalModelDetailSheet::rebuild() {
    if (m_body) {
        m_frame->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_title->setText(navigationTitle());
    const auto *entry = m_local.registry().entry(m_modelID);
    if (!entry) {
        m_body = new design::EmptyStateView(
            QStringLiteral("questionmark.square.dashed"), QStringLiteral("Model not found"),
            QStringLiteral("“") + text(m_modelID) +
                QStringLiteral("” is not in the catalogue and is not installed."),
            nullptr, this);
        m_frame->addWidget(m_body, 1);
        return;
    }
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("detail-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *column = new QWidget(scroll);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(20);
    const local::LocalModelCard &card = entry->card;
    stack->addWidget(header(m_local, card, report(m_local, card), column));
    if (card.notes && !card.notes->empty()) {
        auto *section = new QWidget(column);
        section->setObjectName(QStringLiteral("detail-note"));
        auto *sectionColumn = new QVBoxLayout(section);
        sectionColumn->setContentsMargins(0, 0, 0, 0);
        sectionColumn->setSpacing(12);
        sectionColumn->addWidget(
            new design::SectionTitle(QStringLiteral("Catalogue note"), std::nullopt, section));
        auto *noteCard = new design::ZorvaCard(16, 18, std::nullopt, section);
        noteCard->addContent(new design::ZorvaText(text(*card.notes), ZorvaFont::footnote(),
                                                   ZorvaColor::textSecondary, noteCard));
        sectionColumn->addWidget(noteCard);
        stack->addWidget(section);
    }
    stack->addStretch(1);
    scroll->setWidget(column);
    m_body = scroll;
    m_frame->addWidget(m_body, 1);
}

} // namespace zorva::ui
