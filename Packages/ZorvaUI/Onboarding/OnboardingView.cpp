/*
 * Shows a three-page introduction over a starfield, with page dots and two buttons below. Only the
 * current page exists: forward raises m_page, then showPage deletes the old page, has pages build
 * the next one and fades it in. Skip, the main button on the last page and the on-device button
 * all end in finishLater, which does its work from the event loop. The last page holds a slot that
 * updateSystemModelLine empties and refills, once when the page is built and again at each change
 * of availability.
 */
#include "ZorvaUI/Onboarding/OnboardingView.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Onboarding/PageIndicator.hpp"
#include "ZorvaUI/Onboarding/SignatureText.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva::ui {

namespace {

using design::DynamicColor;
using design::ZorvaColor;
using design::ZorvaFont;

// Wrapping plain text that keeps its full height.
design::ZorvaText *wrapped(const QString &text, const QFont &font, DynamicColor color,
                           QWidget *parent, Qt::Alignment alignment = Qt::AlignLeft) {
    auto *label = new design::ZorvaText(text, font, color, parent);
    // The caller chooses the horizontal alignment only; the text always starts at the top of its
    // label. The height-for-width policy below lets a layout ask how tall the wrapped lines are at
    // the width they get.
    label->setAlignment(alignment | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// A symbol before a text, both in the text's font size and colour.
QWidget *symbolLabel(const QString &symbol, design::ZorvaText *text, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::s6));
    // QFontInfo reports the pixel size of the font in use, even for a font set in points, where
    // QFont::pixelSize would return -1.
    const double points = QFontInfo(text->textFont()).pixelSize();
    layout->addWidget(new design::SymbolImage(symbol, points, text->color(), row), 0, Qt::AlignTop);
    // The text may have been made under another parent. From here the row owns it, so deleting the
    // row deletes the text as well.
    text->setParent(row);
    layout->addWidget(text, 1);
    return row;
}

// A card of the first-model page under its symbol and headline.
design::ZorvaCard *card(const QString &symbol, const QString &title, QWidget *page) {
    auto *card =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, page);
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // Filled, not aligned: wrapped texts and the marks take their height for the card's width.
    card->content()->setAlignment({});
    card->addContent(symbolLabel(
        symbol, wrapped(title, ZorvaFont::headline(), ZorvaColor::textPrimary, card), card));
    return card;
}

QVBoxLayout *column(QWidget *page, int spacing, int sideInset) {
    auto *layout = new QVBoxLayout(page);
    // Top and bottom stay at zero because the pages place their content with stretches.
    layout->setContentsMargins(sideInset, 0, sideInset, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The app is the timer's context object, not the view: the call still runs when the view is gone,
// and is dropped if the app is destroyed first, so the captured reference is not used after its
// end.
void finishLater(AppModel &app, bool toModels) {
    // A task of its own: the view may be replaced as soon as the flag is set.
    QTimer::singleShot(0, &app, [&app, toModels] {
        // The tab is set first, so it is already in place when finishOnboarding runs.
        if (toModels)
            app.setTab(AppTab::models);
        (void)finishOnboarding(app);
    });
}

} // namespace

OnboardingView::OnboardingView(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_stars(new design::Starfield(1, true, 7, this)) {
    setObjectName(QStringLiteral("onboarding"));
    // Puts the stars behind the widgets made after them. They belong to no layout, so resizeEvent
    // has to size them.
    m_stars->lower();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *holder = new QWidget(this);
    holder->setMaximumWidth(maximumPageWidth);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pageArea = new QVBoxLayout(holder);
    m_pageArea->setContentsMargins(0, 0, 0, 0);
    auto *centre = new QHBoxLayout;
    // Without an alignment the holder fills the row up to maximumPageWidth and is centred beyond
    // that. With one it would shrink to its size hint.
    centre->addWidget(holder, 0, Qt::Alignment());
    // The stretch gives all spare height to the page area, which keeps the dots and buttons at the
    // bottom.
    root->addLayout(centre, 1);

    m_indicator = new PageIndicator(pageCount, this);
    root->addWidget(m_indicator, 0, Qt::AlignHCenter);
    // Between the page dots and the buttons; no token is 18.
    constexpr int indicatorSpacing = 18;
    root->addSpacing(indicatorSpacing);

    auto *controls = new QVBoxLayout;
    controls->setContentsMargins(design::margins(design::ZorvaSpace::xxl, 0,
                                                 design::ZorvaSpace::xxl, design::ZorvaSpace::md));
    controls->setSpacing(design::pixels(design::ZorvaSpace::s10));
    m_continue =
        new design::ZorvaButton(tr("Continue"), design::ZorvaPrimaryButtonStyle{false}, this);
    m_continue->setObjectName(QStringLiteral("onboarding-continue"));
    controls->addWidget(m_continue, 0, Qt::AlignHCenter);
    m_skip = new design::TextButton(tr("Skip"), ZorvaFont::subheadline(), ZorvaColor::textSecondary,
                                    this);
    m_skip->setObjectName(QStringLiteral("onboarding-skip"));
    m_skip->setMinimumHeight(44);
    controls->addWidget(m_skip, 0, Qt::AlignHCenter);
    root->addLayout(controls);

    connect(m_continue, &QAbstractButton::clicked, this, &OnboardingView::forward);
    connect(m_skip, &QAbstractButton::clicked, this, &OnboardingView::finish);
    // The signal can arrive while an earlier page is showing and no slot has been built;
    // updateSystemModelLine returns early then.
    connect(&m_app.local(), &LocalModels::appleAvailabilityChanged, this,
            &OnboardingView::updateSystemModelLine);

    // The first page is placed here and not through showPage, so it appears without a fade.
    m_current = pages();
    m_pageArea->addWidget(m_current);
}

// Gives the line on the system's own model, or nothing, in which case the slot stays empty. The
// two special states are settled before local::reason is asked, and a state without a reason also
// gives nothing.
std::optional<QString>
OnboardingView::systemModelText(local::AppleFoundationAvailability availability) {
    if (availability == local::AppleFoundationAvailability::available)
        return tr("Apple Intelligence is ready: you can chat right now with no download.");
    // A build without the system's model never has one: nothing to say about it.
    if (availability == local::AppleFoundationAvailability::notInThisBuild)
        return std::nullopt;
    const auto because = local::reason(availability);
    if (!because)
        return std::nullopt;
    return tr("Apple Intelligence: %1").arg(toQString(*because));
}

QString OnboardingView::providerSummary() {
    QStringList names;
    // Names at most the first four providers, fewer if the list is shorter, while the number in
    // the sentence counts the whole list. Six entries would read as 6 providers with four of them
    // named.
    for (std::size_t index = 0; index < std::min<std::size_t>(4, core::cloudKeyed.size()); ++index)
        names << toQString(core::displayName(core::cloudKeyed[index]));
    return tr("Connect %1 providers (%2 and others) with your own key, or add your own compatible "
              "server.")
        .arg(core::cloudKeyed.size())
        .arg(names.join(QStringLiteral(", ")));
}

bool OnboardingView::isAnimating() const {
    // Either motion counts, the page's fade or the indicator's own. The null test covers the time
    // before a first fade.
    return (m_pageMotion && m_pageMotion->state() == QAbstractAnimation::Running) ||
           m_indicator->isAnimating();
}

void OnboardingView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_stars->setGeometry(rect());
}

// Builds the page for m_page, with 2 and above giving the last one. The page has no parent until
// the caller adds it to m_pageArea.
QWidget *OnboardingView::pages() {
    switch (m_page) {
    case 0:
        return welcome();
    case 1:
        return privacy();
    default:
        return firstModel();
    }
}

QWidget *OnboardingView::welcome() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("onboarding-welcome"));
    design::ZorvaAccessible::mark(page, design::ZorvaAccessible::Kind::group);
    // The welcome's glyph, titles and introduction; no token is 22.
    constexpr int welcomeSpacing = 22;
    QVBoxLayout *layout = column(page, welcomeSpacing, 0);
    // Spare height is split one part above to two below, which sets the content higher than the
    // middle: 300 spare pixels leave 100 above and 200 below.
    layout->addStretch(1);
    auto *glyph = new design::ZorvaGlyph(std::nullopt, false, page);
    glyph->setFixedSize(132, 132);
    layout->addWidget(glyph, 0, Qt::AlignHCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(design::pixels(design::ZorvaSpace::s10));
    titles->addWidget(wrapped(QStringLiteral("TEVK Zorva"), ZorvaFont::display(),
                              ZorvaColor::textPrimary, page, Qt::AlignHCenter));
    titles->addWidget(
        new SignatureText(tr("Every Intelligence. One Universe."), ZorvaFont::title(), page));
    layout->addLayout(titles);

    auto *intro = new QVBoxLayout;
    // The introduction is narrower than the titles above it.
    constexpr int introSideInset = 36;
    intro->setContentsMargins(introSideInset, 0, introSideInset, 0);
    intro->addWidget(wrapped(tr("Models that run on your %1 and the cloud models you already use, "
                                "in one native studio.")
                                 .arg(toQString(core::DeviceName::noun)),
                             ZorvaFont::callout(), ZorvaColor::textSecondary, page,
                             Qt::AlignHCenter));
    layout->addLayout(intro);
    layout->addStretch(2);
    return page;
}

QWidget *OnboardingView::privacy() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("onboarding-privacy"));
    // Between the privacy page's paragraphs; no token is 18.
    constexpr int privacySpacing = 18;
    QVBoxLayout *layout = column(page, privacySpacing, design::pixels(design::ZorvaSpace::xxl));
    layout->addStretch(1);
    layout->addWidget(
        wrapped(tr("Yours, on your device"), ZorvaFont::display(), ZorvaColor::textPrimary, page));
    const QString noun = toQString(core::DeviceName::noun);
    layout->addWidget(point(toQString(core::DeviceName::symbol), QStringLiteral("Local first"),
                            QStringLiteral("Chats, files, prompts and settings are stored on "
                                           "this %1. There is no account and no TEVK server in "
                                           "between.")
                                .arg(noun)));
    layout->addWidget(point(QStringLiteral("key.fill"), QStringLiteral("Your own keys"),
                            QStringLiteral("Cloud models use API keys you provide. They are kept "
                                           "in the %1 keyring and sent only to their own "
                                           "provider.")
                                .arg(toQString(core::DeviceName::system))));
    layout->addWidget(point(QStringLiteral("arrow.up.right.circle"),
                            QStringLiteral("You decide what leaves"),
                            QStringLiteral("A message to a cloud model goes to that provider "
                                           "under its terms. On-device models send nothing "
                                           "anywhere.")));
    layout->addWidget(
        point(QStringLiteral("chart.bar.xaxis"), QStringLiteral("No analytics"),
              QStringLiteral("The app collects no usage data and contains no tracking.")));
    layout->addStretch(2);
    return page;
}

// Builds one row of the privacy page without a parent; the layout it is added to adopts it.
QWidget *OnboardingView::point(const QString &symbol, const QString &title, const QString &body) {
    auto *row = new QWidget;
    design::ZorvaAccessible::mark(row, design::ZorvaAccessible::Kind::group);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::s14));
    auto *image =
        new design::SymbolImage(symbol, ZorvaFont::pointSize(ZorvaFont::TextStyle::title3) * 4 / 3,
                                ZorvaColor::violet, row);
    image->setGradient(true);
    // A fixed width makes the texts of all rows start at the same x, however wide each symbol is.
    image->setFixedWidth(30);
    layout->addWidget(image, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    // A title over its line, a gap between the two smallest tokens.
    constexpr int featureTextSpacing = 3;
    texts->setSpacing(featureTextSpacing);
    texts->addWidget(wrapped(title, ZorvaFont::headline(), ZorvaColor::textPrimary, row));
    texts->addWidget(wrapped(body, ZorvaFont::subheadline(), ZorvaColor::textSecondary, row));
    layout->addLayout(texts, 1);
    return row;
}

QWidget *OnboardingView::firstModel() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("onboarding-first-model"));
    QVBoxLayout *layout = column(page, design::pixels(design::ZorvaSpace::lg),
                                 design::pixels(design::ZorvaSpace::xxl));
    // Equal stretches above and below centre this page, unlike the one to two split of the other
    // pages.
    layout->addStretch(1);
    layout->addWidget(
        wrapped(tr("Your first model"), ZorvaFont::display(), ZorvaColor::textPrimary, page));
    layout->addWidget(wrapped(tr("You can add or change this at any time in Models."),
                              ZorvaFont::callout(), ZorvaColor::textSecondary, page));

    design::ZorvaCard *device =
        card(QStringLiteral("cpu"), tr("On this %1").arg(toQString(core::DeviceName::noun)), page);
    // The line on the system's model has a widget of its own, so it can be replaced later without
    // disturbing the order of the card's other content.
    m_systemSlot = new QWidget(device);
    auto *slot = new QVBoxLayout(m_systemSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    device->addContent(m_systemSlot);
    device->addContent(wrapped(tr("Download an open model (from about 0.3 GB) and run it offline "
                                  "on this %1. Sizes and memory needs are shown before anything "
                                  "downloads.")
                                   .arg(toQString(core::DeviceName::noun)),
                               ZorvaFont::subheadline(), ZorvaColor::textSecondary, device));
    m_local = new design::ZorvaButton(tr("Browse on-device models"),
                                      design::ZorvaSecondaryButtonStyle{false}, device);
    m_local->setObjectName(QStringLiteral("onboarding-local"));
    connect(m_local, &QAbstractButton::clicked, this, &OnboardingView::browseLocal);
    device->addContent(m_local);
    layout->addWidget(device);

    design::ZorvaCard *cloud = card(QStringLiteral("cloud"), tr("In the cloud, optional"), page);
    auto *marks = new QWidget(cloud);
    marks->setObjectName(QStringLiteral("onboarding-marks"));
    design::ZorvaAccessible::mark(marks, design::ZorvaAccessible::Kind::hidden);
    m_marks = new design::FlowLayout(8, marks);
    m_marks->setContentsMargins(0, 0, 0, 0);
    // The same list feeds providerSummary, so the number of logos matches the number in the text
    // below them.
    for (const core::ProviderKind kind : core::cloudKeyed)
        m_marks->addWidget(new ProviderLogo(core::ModelRef(kind, ""), std::nullopt, 30, marks));
    // The marks wrap into more rows as the card narrows, so the height of their widget has to
    // follow its width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    marks->setSizePolicy(policy);
    cloud->addContent(marks);
    cloud->addContent(
        wrapped(providerSummary(), ZorvaFont::subheadline(), ZorvaColor::textSecondary, cloud));
    layout->addWidget(cloud);
    layout->addStretch(1);

    // Runs once the slot exists. The signal only reports later changes, so the present state has
    // to be read here.
    updateSystemModelLine();
    return page;
}

void OnboardingView::updateSystemModelLine() {
    if (!m_systemSlot)
        return;
    // takeAt only detaches an item, so the widget and the item are both deleted here. Deleting a
    // symbol row takes the text inside it along.
    while (QLayoutItem *item = m_systemSlot->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const local::AppleFoundationAvailability availability = m_app.local().appleAvailability();
    const std::optional<QString> text = systemModelText(availability);
    // The old line is already gone at this point, so a state with nothing to say leaves the slot
    // empty.
    if (!text)
        return;
    // The ready state gets a check mark and the success colour; the others are a plain, quieter
    // footnote.
    if (availability == local::AppleFoundationAvailability::available) {
        m_systemLine = wrapped(*text, ZorvaFont::subheadline(), ZorvaColor::success, m_systemSlot);
        m_systemSlot->layout()->addWidget(
            symbolLabel(QStringLiteral("checkmark.circle.fill"), m_systemLine, m_systemSlot));
    } else {
        m_systemLine =
            wrapped(*text, ZorvaFont::footnote(), ZorvaColor::textSecondary, m_systemSlot);
        m_systemSlot->layout()->addWidget(m_systemLine);
    }
}

void OnboardingView::showPage() {
    // Continue sits outside the page, so the button whose click led here survives this. The page
    // takes its opacity effect with it, which also cuts the connections of a fade still running.
    delete m_current;
    m_current = pages();
    m_pageArea->addWidget(m_current);
    // A page added to a visible parent is otherwise shown only on a later turn of the event loop.
    m_current->show();
    // The limit matches the one in forward: on page 2 the button finishes, so its label changes
    // and Skip goes away.
    m_continue->setText(m_page <= 1 ? tr("Continue") : tr("Start using TEVK Zorva"));
    m_skip->setVisible(m_page <= 1);

    // The incoming page fades in; the controls change at once.
    auto *fade = new QGraphicsOpacityEffect(m_current);
    // Starts invisible, so the page does not flash at full strength before the first animated
    // value.
    fade->setOpacity(0);
    m_current->setGraphicsEffect(fade);
    if (m_pageMotion)
        m_pageMotion->stop();
    m_pageMotion = new design::MotionAnimation(
        design::zorvaAnimation(*this, design::ZorvaMotion::hero()), this);
    m_pageMotion->setStartValue(0.0);
    m_pageMotion->setEndValue(1.0);
    // The effect is the context object, so the connection ends with it and the lambda cannot reach
    // a deleted effect.
    connect(m_pageMotion, &QVariantAnimation::valueChanged, fade, [fade](const QVariant &value) {
        // An easing curve may overshoot its end values; 1.04, say, is held at 1.
        fade->setOpacity(std::clamp(value.toDouble(), 0.0, 1.0));
    });
    // Removing the effect deletes it and lets the page paint directly again. The page is captured
    // by value because m_current may point to another page later.
    connect(m_pageMotion, &QAbstractAnimation::finished, m_current,
            [page = m_current] { page->setGraphicsEffect(nullptr); });
    // Started after the connections are made: an animation of no duration can finish inside start,
    // and the page would then stay invisible.
    m_pageMotion->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingView::forward() {
    // From page 0, two clicks lead to page 2 and the third ends the introduction.
    if (m_page > 1) {
        finish();
        return;
    }
    ++m_page;
    showPage();
    // The indicator follows after m_page has moved, so the dots match the page now shown.
    m_indicator->setCurrent(m_page);
}

void OnboardingView::finish() {
    finishLater(m_app, false);
}

// Ends the introduction as finish does, but with the Models tab selected.
void OnboardingView::browseLocal() {
    finishLater(m_app, true);
}

} // namespace zorva::ui
