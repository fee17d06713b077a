/*
 * Boots the application model and swaps the launch, failure and main views as the boot goes on.
 * The first showEvent() queues boot(), whose watcher ends in succeed() or fail(); the failure
 * view's signals lead back to boot() or startFresh(). Every view passes through show(), which
 * keeps one at a time in the layout. m_booting and m_app guard both entry points, so two boots
 * never run at once.
 */
#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Shared/AnnouncerElement.hpp"
#include "ZorvaUI/Shell/BootFailureView.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"
#include "ZorvaUI/Shell/MacSidebar.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QFutureWatcher>
#include <QStackedLayout>
#include <QTimer>
#include <QToolBar>

namespace zorva::ui {

namespace {

QFuture<std::shared_ptr<AppModel>> bootDefaults(std::stop_token stop) {
    return bootstrap(LaunchOptions{}, &DesktopImageCodec::downscaledJPEG, std::move(stop));
}

} // namespace

ZorvaRootView::ZorvaRootView(QToolBar &toolbar, QWidget *parent)
    : ZorvaRootView(toolbar, &bootDefaults, parent) {}

ZorvaRootView::ZorvaRootView(QToolBar &toolbar, Boot boot, QWidget *parent)
    : QWidget(parent)
    , m_toolbar(toolbar)
    , m_boot(std::move(boot))
    , m_layers(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("root"));
    m_layers->setContentsMargins(0, 0, 0, 0);
    m_launch = new LaunchView(this);
    show(m_launch);
}

ZorvaRootView::~ZorvaRootView() {
    // A running boot is asked to stop first. The deletes below are needed because the QWidget base
    // destroys its children only after this class's members, the model among them, are gone.
    m_stop.request_stop();
    // The views go before the model they show.
    delete m_main;
    delete m_failureView;
    delete m_launch;
}

ZorvaRootView::State ZorvaRootView::state() const noexcept {
    if (m_app) {
        return State::ready;
    }
    return m_failure ? State::failed : State::launching;
}

LaunchView *ZorvaRootView::launchView() const {
    return m_launch;
}

BootFailureView *ZorvaRootView::failureView() const {
    return m_failureView;
}

QWidget *ZorvaRootView::mainView() const {
    return m_main;
}

void ZorvaRootView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag lets only the first one
    // queue a boot.
    if (!m_started) {
        m_started = true;
        // After this first frame has been painted.
        QTimer::singleShot(0, this, &ZorvaRootView::boot);
    }
}

// The former view is deleted only once the event loop runs again, so until then an accessor such
// as launchView() can still return it; after that its QPointer is null.
void ZorvaRootView::show(QWidget *view) {
    QWidget *previous = m_layers->currentWidget();
    m_layers->addWidget(view);
    m_layers->setCurrentWidget(view);
    if (previous != nullptr && previous != view) {
        m_layers->removeWidget(previous);
        // It may be the sender of the click that led here.
        previous->deleteLater();
    }
}

void ZorvaRootView::boot() {
    if (m_booting || m_app) {
        return;
    }
    // Set before stateChanged() is emitted below, so a slot that calls boot() returns at once.
    m_booting = true;
    if (m_failure) {
        m_failure.reset();
        m_launch = new LaunchView(this);
        show(m_launch);
        Q_EMIT stateChanged();
    }
    // A watcher, not a continuation: this view may go before the boot ends.
    auto *watcher = new QFutureWatcher<std::shared_ptr<AppModel>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_booting = false;
        auto done = watcher->future();
        try {
            // Rethrows the boot's failure.
            done.waitForFinished();
            // A cancelled future can finish without a result. Turning that into an error takes it
            // down the same path as any other failed boot.
            if (done.resultCount() == 0) {
                throw core::CancellationError();
            }
            succeed(done.result());
        } catch (...) {
            fail(std::current_exception());
        }
    });
    // The future is set after the signal is connected, so that a boot which has already finished
    // is not missed.
    watcher->setFuture(m_boot(m_stop.get_token()));
}

void ZorvaRootView::startFresh() {
    if (m_booting || m_app) {
        return;
    }
    try {
        (void)persistence::ZorvaStore::quarantine(AppModel::databaseURL(), core::now());
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // The old failure is still set here, so boot() clears it and brings back the launch view.
    boot();
}

void ZorvaRootView::fail(const std::exception_ptr &error) {
    m_failure = BootFailure::of(error);
    auto *view = new BootFailureView(*m_failure, this);
    connect(view, &BootFailureView::retry, this, &ZorvaRootView::boot);
    connect(view, &BootFailureView::startFresh, this, &ZorvaRootView::startFresh);
    m_failureView = view;
    show(view);
    Q_EMIT stateChanged();
}

void ZorvaRootView::succeed(std::shared_ptr<AppModel> app) {
    // The throw is caught in the watcher's handler, which shows it as a boot failure.
    if (!app) {
        throw std::logic_error("boot ended without a model");
    }
    m_app = std::move(app);
    m_announcerElement = std::make_unique<AnnouncerElement>(m_app->announcer());
    m_main = new MainView(*m_app, m_toolbar, this);
    show(m_main);
    // The model and the main view are in place before either signal, so slots already see the
    // ready state.
    Q_EMIT stateChanged();
    Q_EMIT ready(*m_app);
}

} // namespace zorva::ui
