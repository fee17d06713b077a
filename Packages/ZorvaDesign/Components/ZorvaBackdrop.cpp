/*
 * Lays a still star field behind a view and keeps it there. The follower watches the view's events
 * and fits the backdrop again as they come, while backdropStill describes the same picture as a
 * key without making a widget. Both use one seed, and they name the same picture only if given the
 * same star density.
 */
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QEvent>
#include <QWidget>

#include <cstdint>

namespace zorva::design {
namespace {

constexpr std::uint64_t backdropSeed = 7;

// Keeps the backdrop the size of its view and under its siblings.
class BackdropFollower : public QObject {
public:
    // Being the backdrop's child, the follower is deleted with it, and its event filter goes too.
    BackdropFollower(QWidget *view, Starfield *backdrop)
        : QObject(backdrop)
        , m_backdrop(backdrop) {
        view->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
            event->type() == QEvent::Show) {
            // The cast holds because the filter is installed on the view alone.
            const auto *view = static_cast<QWidget *>(watched);
            m_backdrop->setGeometry(view->rect());
            m_backdrop->lower();
        }
        return false;
    }

private:
    Starfield *m_backdrop;
};

} // namespace

Starfield *zorvaBackdrop(QWidget *view, double stars) {
    auto *backdrop = new Starfield(stars, false, backdropSeed, view);
    backdrop->setObjectName(QStringLiteral("zorva-backdrop"));
    // The follower acts only on later events, so the first fit is made here.
    backdrop->setGeometry(view->rect());
    backdrop->lower();
    new BackdropFollower(view, backdrop);
    return backdrop;
}

Starfield::StillKey backdropStill(const QWidget &host, QSize size, double stars) {
    const ZorvaAppearance &appearance = ZorvaAppearance::of(&host);
    return {size,
            host.devicePixelRatioF(),
            appearance.colorScheme(),
            appearance.reduceTransparency(),
            stars,
            backdropSeed,
            true};
}

} // namespace zorva::design
