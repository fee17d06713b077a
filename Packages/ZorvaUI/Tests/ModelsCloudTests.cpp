// The Models tab's cloud and custom-endpoint sections offscreen on a real application model
// whose library state the tests set; and the reference images (fake keys only) of those
// sections and of the key and endpoint sheets, light and dark.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LibraryTestSupport.hpp"
#include "ModelsTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/EndpointDraft.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/EndpointSheet.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeySheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zorva::ui {
namespace {
namespace modelsCloudTests {

using core::ConnectionStatus;
using core::ProviderKind;
using core::ZorvaError;
using design::ColorScheme;
using design::ZorvaText;

// Tests the cloud and endpoint sections of the Models screen by reading widgets found by object
// name, and by comparing rendered pictures with reference images. A test writes provider or
// endpoint state straight into the library, lets the event loop run so that the screen catches up,
// and then looks its widgets up again, since a changed row is replaced by a new one. The picture
// tests put a transport of their own under the model, which can hold a request back, so that a
// sheet can be drawn in the middle of a save.
QString q(const char *text) {
    return QString::fromUtf8(text);
}

class CloudSections : public testing::AppModelFixture {
protected:
    CloudSections() = default;
    // Lets a derived fixture supply the transport. The credential store is a new one in memory, so
    // keys that a test saves end with the fixture.
    explicit CloudSections(std::shared_ptr<core::HTTPTransport> transport)
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, {},
                          std::make_shared<core::InMemoryCredentialStore>(), std::move(transport)) {
    }

    ModelLibrary &library() const { return model->library(); }
    // Changes the provider's state in place. The screen follows on a later turn of the event loop,
    // so a test runs pending events before it looks.
    void set(ProviderKind kind, const std::function<void(ProviderState &)> &change) {
        LibraryAccess::updateProvider(library(), kind, change);
    }
    // Sets the two key fields and leaves the rest, so it combines with a status, an error or a
    // model list set in the same change.
    static void keyed(ProviderState &state, const char *masked = "sk-••••••••FAKE") {
        state.hasKey = true;
        state.maskedKey = std::string(masked);
    }
    std::unique_ptr<ModelsScreen> screen() {
        auto made = std::make_unique<ModelsScreen>(*model);
        made->resize(700, 1600);
        made->show();
        return made;
    }
    template <class W = QWidget>
    static W *part(const QWidget &root, const QString &name) {
        // A missing part is recorded as a failure and comes back as null, which textOf turns into
        // an empty string.
        W *found = root.findChild<W *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // The provider rows' kinds, top to bottom.
    static std::vector<QString> rowOrder(const QWidget &root) {
        std::vector<std::pair<int, QString>> rows;
        const QWidget *card = part(root, q("cloud-card"));
        // The children come in the order of the object tree, which need not be the order on
        // screen, so each row is taken with its height in the card.
        for (const QWidget *row : card->findChildren<QWidget *>()) {
            if (row->objectName().startsWith(q("provider-row-"))) {
                rows.emplace_back(row->mapTo(card, QPoint()).y(),
                                  row->objectName().mid(q("provider-row-").size()));
            }
        }
        // Sorts by position first and by kind name for equal positions. The layout must have run
        // before this, or rows that still share a position would come out in alphabetical order.
        std::sort(rows.begin(), rows.end());
        std::vector<QString> order;
        for (const auto &row : rows) {
            order.push_back(row.second);
        }
        return order;
    }
    static QString textOf(const QWidget &root, const QString &name) {
        const auto *holder = part(root, name);
        if (holder == nullptr) {
            return {};
        }
        // The name may belong to the text itself or to a widget around it, such as a button; in
        // that case the first text inside is read.
        if (const auto *text = qobject_cast<const ZorvaText *>(holder)) {
            return text->text();
        }
        const auto *inner = holder->findChild<ZorvaText *>();
        return inner != nullptr ? inner->text() : QString();
    }
};

TEST_F(CloudSections, StatusLinesAndSymbolsFollowTheirPrecedence) {
    const auto ok = ConnectionStatus{true, "Key accepted.", 3, std::nullopt, core::now()};
    const auto failed =
        ConnectionStatus{false, "Rate limited.", std::nullopt, std::nullopt, core::now()};
    struct Case {
        const char *name;
        ProviderState state;
        const char *line;
        const char *symbol;
    };
    // The states build on one another, so the later ones carry several facts at once, which is
    // what puts the precedence to the test.
    ProviderState saved;
    keyed(saved);
    ProviderState cached = saved;
    cached.modelsFetchedAt = core::now();
    ProviderState bare;
    bare.hasKey = true;
    ProviderState connected = saved;
    connected.status = ok;
    ProviderState refused = saved;
    refused.status = failed;
    // Keeps the accepted status of connected and adds an error, so the line can show which of the
    // two wins.
    ProviderState erred = connected;
    erred.error = ZorvaError::unauthorized(std::string("The key was refused."));
    // Has a status and an error but no key: the missing key must win over both.
    ProviderState keyless = erred;
    keyless.hasKey = false;
    // The order of precedence is missing key, error, last check, saved key. The erred state holds
    // "Key accepted." and still shows its error. A passed check is worded as connected with the
    // mask, a failed one gives its own message, and a key without a mask leaves the space after
    // the dot empty.
    for (const Case &c : {
             Case{"no key", ProviderState{}, "Not connected", "circle.dashed"},
             Case{"no key but an error", keyless, "Not connected", "circle.dashed"},
             Case{"error over status", erred, "The key was refused.", "exclamationmark.triangle"},
             Case{"saved", saved, "Key saved · sk-••••••••FAKE", "key"},
             Case{"saved, no mask", bare, "Key saved · ", "key"},
             Case{"cached", cached, "Key saved · sk-••••••••FAKE · list cached", "key"},
             Case{"connected", connected, "Connected · sk-••••••••FAKE", "checkmark.circle"},
             Case{"failed check", refused, "Rate limited.", "exclamationmark.triangle"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelsScreen::statusLine(c.state), q(c.line));
        EXPECT_EQ(ModelsScreen::statusSymbol(c.state), q(c.symbol));
    }
}

TEST_F(CloudSections, KeyedProvidersComeFirstAndTheHeadingCountsThem) {
    const auto view = screen();
    const auto *title = part<design::SectionTitle>(*view, q("cloud-title"));
    EXPECT_EQ(title->detailText()->text(), q("Your own keys"));
    std::vector<QString> all;
    // With no keys the rows follow the order of cloudKeyed, so the list gathered here is also the
    // expected order on screen.
    for (const ProviderKind kind : core::cloudKeyed) {
        all.push_back(QString::fromUtf8(core::rawValue(kind).data()));
        const QString raw = all.back();
        EXPECT_EQ(textOf(*view, q("provider-status-") + raw), q("Not connected"));
        EXPECT_EQ(textOf(*view, q("provider-action-") + raw), q("Add key"));
        // The link to a provider's models is missing altogether, not just hidden, while there are
        // no models.
        EXPECT_EQ(view->findChild<QWidget *>(q("provider-models-") + raw), nullptr);
        EXPECT_EQ(part(*view, q("provider-") + raw)->accessibleDescription(), q("Adds a key"));
    }
    EXPECT_EQ(rowOrder(*view), all);

    set(ProviderKind::mistral, [](ProviderState &s) { keyed(s); });
    set(ProviderKind::openAI, [](ProviderState &s) { keyed(s); });
    // The section is made again on the next turn and laid out on the one after.
    QApplication::processEvents();
    QApplication::processEvents();
    const auto order = rowOrder(*view);
    ASSERT_EQ(order.size(), 10u);
    // Mistral got its key first, but OpenAI is above it: keyed rows move up as a group and keep
    // their order within it. Anthropic then leads those without a key.
    EXPECT_EQ(order[0], q("openAI"));
    EXPECT_EQ(order[1], q("mistral"));
    EXPECT_EQ(order[2], q("anthropic"));
    // The title is looked up again because the section was made anew and the earlier pointer may
    // be gone.
    EXPECT_EQ(part<design::SectionTitle>(*view, q("cloud-title"))->detailText()->text(),
              q("2 of 10 connected"));
    EXPECT_EQ(part(*view, q("provider-openAI"))->accessibleDescription(), q("Manages the key"));
    EXPECT_EQ(textOf(*view, q("provider-action-openAI")), q("Manage"));

    // A key whose check failed, or whose provider answered with an error, is not connected;
    // its row stays among the keyed ones and says why.
    const auto detail = [&] {
        QApplication::processEvents();
        QApplication::processEvents();
        return part<design::SectionTitle>(*view, q("cloud-title"))->detailText()->text();
    };
    set(ProviderKind::mistral, [](ProviderState &s) {
        s.status =
            ConnectionStatus{false, "Connection failed", std::nullopt, std::nullopt, core::now()};
    });
    // Both keys are still there, but a failed check takes Mistral out of the count.
    EXPECT_EQ(detail(), q("1 of 10 connected"));
    EXPECT_EQ(textOf(*view, q("provider-status-mistral")), q("Connection failed"));
    set(ProviderKind::openAI, [](ProviderState &s) {
        s.error = ZorvaError::unauthorized(std::string("The key was refused."));
    });
    EXPECT_EQ(detail(), q("0 of 10 connected"));
    // With both providers in trouble the count is 0, yet Mistral is still second: the position
    // depends on having a key, the count on the connection.
    EXPECT_EQ(rowOrder(*view)[1], q("mistral"));
    set(ProviderKind::openAI, [](ProviderState &s) {
        // The error has to go as well, because it would win over the new status.
        s.error.reset();
        s.status = ConnectionStatus{true, "Key accepted.", 3, std::nullopt, core::now()};
    });
    EXPECT_EQ(detail(), q("1 of 10 connected"));

    // Removing the key drops the row back.
    set(ProviderKind::openAI, [](ProviderState &s) { s = ProviderState{}; });
    QApplication::processEvents();
    QApplication::processEvents();
    // Mistral still has its key, though its check failed, so it is now the first row.
    EXPECT_EQ(rowOrder(*view)[0], q("mistral"));
}

TEST_F(CloudSections, AListedProviderOffersItsModelsAndALoadingOneShowsProgress) {
    set(ProviderKind::openAI, [](ProviderState &s) { keyed(s); });
    set(ProviderKind::mistral, [](ProviderState &s) {
        keyed(s);
        s.models = {testing::model(ProviderKind::mistral, "a"),
                    testing::model(ProviderKind::mistral, "b"),
                    testing::model(ProviderKind::mistral, "c")};
    });
    const auto view = screen();
    // A key without a model list leaves the action button in place; the provider with models has
    // the link with their number instead.
    EXPECT_EQ(textOf(*view, q("provider-action-openAI")), q("Manage"));
    EXPECT_EQ(view->findChild<QWidget *>(q("provider-models-openAI")), nullptr);
    EXPECT_EQ(view->findChild<QWidget *>(q("provider-action-mistral")), nullptr);
    auto *link = part<QAbstractButton>(*view, q("provider-models-mistral"));
    EXPECT_EQ(link->accessibleName(), q("3 Mistral models"));
    // The right margin depends on what ends the row: 8 with the model link, 16 with the action.
    EXPECT_EQ(part(*view, q("provider-mistral"))->layout()->contentsMargins().right(), 8);
    EXPECT_EQ(part(*view, q("provider-openAI"))->layout()->contentsMargins().right(), 16);
    QTest::mouseClick(link, Qt::LeftButton);
    // The click adds one destination to the screen's path, and that destination names the
    // provider.
    ASSERT_EQ(view->path().size(), 1u);
    EXPECT_EQ(view->path()[0], ModelsDestination(ProviderKind::mistral));

    set(ProviderKind::mistral, [](ProviderState &s) { s.isLoading = true; });
    set(ProviderKind::openAI, [](ProviderState &s) { s.isLoading = true; });
    // One turn is enough here, since the checks ask whether widgets exist and not where the layout
    // has put them.
    QApplication::processEvents();
    EXPECT_NE(view->findChild<QProgressBar *>(q("provider-loading-mistral")), nullptr);
    EXPECT_NE(view->findChild<QProgressBar *>(q("provider-loading-openAI")), nullptr);
    EXPECT_EQ(view->findChild<QWidget *>(q("provider-action-openAI")), nullptr);
    // The model-count link stays.
    EXPECT_NE(view->findChild<QWidget *>(q("provider-models-mistral")), nullptr);
}

// A refresh changes each provider's state several times: only the row whose look changed is
// made again, the others and the card stay, and a change the row does not show keeps it.
TEST_F(CloudSections, AStateChangeMakesOnlyItsOwnRowAgain) {
    set(ProviderKind::openAI, [](ProviderState &s) { keyed(s); });
    set(ProviderKind::mistral, [](ProviderState &s) { keyed(s); });
    const auto view = screen();
    // Guarded pointers tell a kept row from a new one. A plain pointer would not show that the old
    // row was destroyed, and a new one could even have the same address.
    const QPointer<QWidget> card = part(*view, q("cloud-card"));
    const QPointer<QWidget> openAI = part(*view, q("provider-row-openAI"));
    const QPointer<QWidget> mistral = part(*view, q("provider-row-mistral"));
    set(ProviderKind::openAI, [](ProviderState &s) { s.isLoading = true; });
    set(ProviderKind::openAI, [](ProviderState &s) {
        s.status = ConnectionStatus{true, "Key accepted.", 3, std::nullopt, core::now()};
    });
    // Two changes to OpenAI were made before this turn, and one turn must show the result of both:
    // the progress bar and the connected line.
    QApplication::processEvents();
    EXPECT_EQ(part(*view, q("cloud-card")), card.data());
    EXPECT_EQ(part(*view, q("provider-row-mistral")), mistral.data());
    // The old row is destroyed by now and not just hidden, so a second row of the same name can't
    // be found in its place.
    EXPECT_TRUE(openAI.isNull());
    EXPECT_NE(view->findChild<QProgressBar *>(q("provider-loading-openAI")), nullptr);
    EXPECT_EQ(textOf(*view, q("provider-status-openAI")), q("Connected · sk-••••••••FAKE"));
    EXPECT_EQ(rowOrder(*view)[0], q("openAI"));

    // Taken after the rebuild. The fetch time set next appears in the line of a saved key as "list
    // cached" but not in the line of a connected one, so this row must stay the same object.
    const QPointer<QWidget> connected = part(*view, q("provider-row-openAI"));
    set(ProviderKind::openAI, [](ProviderState &s) { s.modelsFetchedAt = core::now(); });
    QApplication::processEvents();
    EXPECT_EQ(part(*view, q("provider-row-openAI")), connected.data());
}

TEST_F(CloudSections, ARowOpensTheKeySheetWindowModal) {
    QWidget window;
    // The window owns the screen and lives on the stack, so the screen needs no deletion of its
    // own.
    auto *view = new ModelsScreen(*model, &window);
    window.resize(700, 900);
    window.show();
    QTest::mouseClick(part<QAbstractButton>(*view, q("provider-anthropic")), Qt::LeftButton);
    // The screen records which provider is being edited as long as the sheet is open, and clears
    // that once the close has been handled.
    EXPECT_EQ(view->keyEditor(), ProviderKind::anthropic);
    auto *sheet = view->findChild<ZorvaSheet *>(q("key-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto *content = qobject_cast<ProviderKeySheet *>(sheet->content());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->kind(), ProviderKind::anthropic);
    sheet->close();
    QApplication::processEvents();
    EXPECT_FALSE(view->keyEditor());
}

TEST_F(CloudSections, EndpointCardsFollowTheLibraryAndTheAddButtonStartsAFreshDraft) {
    const auto view = screen();
    // No endpoint: the heading, the button and the caption only.
    const QWidget *section = part(*view, q("endpoint-section"));
    // Nothing is offered by default, so the section has no card until the library has an endpoint.
    EXPECT_TRUE(section->findChildren<design::ZorvaCard *>().isEmpty());
    EXPECT_EQ(textOf(*view, q("endpoint-caption")),
              q("Use this for your own inference server or any service that speaks the OpenAI "
                "chat API. Nothing is preconfigured."));

    const core::EndpointProfile home{
        "E1", "Home", "http://192.168.1.20:8080/v1", std::nullopt, true, {}, core::now()};
    const core::EndpointProfile work{
        "E2", "Work", "https://models.example/v1", std::nullopt, false, {}, core::now()};
    // Endpoints, their models and their errors are set separately and joined by the endpoint's id:
    // E1 has two models and shows their number, E2 has an error and shows its text.
    LibraryAccess::setEndpoints(library(), {home, work});
    LibraryAccess::setEndpointModels(library(), {{"E1",
                                                  {testing::model(ProviderKind::custom, "m1"),
                                                   testing::model(ProviderKind::custom, "m2")}}});
    LibraryAccess::setEndpointErrors(
        library(), {{"E2", ZorvaError::network(std::string("The server could not be reached."))}});
    QApplication::processEvents();
    EXPECT_EQ(textOf(*view, q("endpoint-line-E1")), q("2 models"));
    EXPECT_EQ(textOf(*view, q("endpoint-line-E2")), q("The server could not be reached."));
    // The mark for plain HTTP follows the scheme of the address, so E1 has it and E2, with https,
    // does not.
    EXPECT_NE(view->findChild<QWidget *>(q("endpoint-http-E1")), nullptr);
    EXPECT_EQ(view->findChild<QWidget *>(q("endpoint-http-E2")), nullptr);

    QTest::mouseClick(part<QAbstractButton>(*view, q("endpoint-open-E1")), Qt::LeftButton);
    ASSERT_TRUE(view->endpointEditor());
    // Opening a card edits the stored profile unchanged, unlike the add button, which starts a new
    // one.
    EXPECT_FALSE(view->endpointEditor()->isNew);
    EXPECT_EQ(view->endpointEditor()->profile, home);
    view->findChild<ZorvaSheet *>(q("endpoint-editor"))->close();
    QApplication::processEvents();

    // Empty on the first pass, so there the check just proves that the draft has an id. On the
    // second pass it proves that the id differs from the first draft's.
    std::string first;
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(part<QAbstractButton>(*view, q("add-endpoint")), Qt::LeftButton);
        ASSERT_TRUE(view->endpointEditor());
        const EndpointDraft &draft = *view->endpointEditor();
        EXPECT_TRUE(draft.isNew);
        EXPECT_EQ(draft.profile.baseURL, "https://");
        EXPECT_NE(draft.id(), first);
        first = draft.id();
        view->findChild<ZorvaSheet *>(q("endpoint-editor"))->close();
        QApplication::processEvents();
    }
    // Leaving E1 out of the library's list is enough to remove its card.
    LibraryAccess::setEndpoints(library(), {work});
    QApplication::processEvents();
    EXPECT_EQ(view->findChild<QWidget *>(q("endpoint-card-E1")), nullptr);
}

// ---- Reference images ----

// Nothing leaves the machine: every request is refused as an unknown key, at once or, while
// held, once let go (or stopped).
class HeldNetwork final : public core::HTTPTransport {
public:
    core::HTTPData send(const core::URLRequest &request, const std::stop_token &stop) override {
        {
            std::unique_lock lock(m_mutex);
            // Counted under the lock. With the gate open the wait returns without giving up the
            // lock, so waiting() sees a request only while it is really held.
            ++m_waiting;
            m_changed.notify_all();
            // Returns when the gate opens or a stop is requested, and releases the lock meanwhile
            // so that hold() and waiting() can get in.
            m_changed.wait(lock, stop, [this] { return !m_held; });
            --m_waiting;
        }
        // The wait does not say which of the two ended it, so a stop is checked here. It also
        // applies to a request that was stopped before it arrived at an open gate.
        if (stop.stop_requested()) {
            throw core::ZorvaError::cancelled();
        }
        // A well-formed refusal with status 401, so the caller goes through its handling of a
        // rejected key and not through that of a network failure.
        return {R"({"error":{"message":"Invalid API key."}})",
                core::HTTPURLResponse(request.url, 401, {{"Content-Type", "application/json"}})};
    }
    core::HTTPLineStream stream(core::URLRequest, const std::stop_token &) override {
        throw core::ZorvaError::network(std::string("No network in this test."));
    }
    // Wakes the waiting requests under the same lock that guards the flag, so none can miss the
    // change. Opening the gate lets all of them go at once.
    void hold(bool held) {
        const std::lock_guard lock(m_mutex);
        m_held = held;
        m_changed.notify_all();
    }
    // Whether a request waits to be let go.
    [[nodiscard]] bool waiting() const {
        const std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }

private:
    mutable std::mutex m_mutex;
    // The plain condition variable can't wait with a stop token; this kind can.
    std::condition_variable_any m_changed;
    bool m_held = false;
    int m_waiting = 0;
};

// Keeps the network in a base class of its own so that it can be made before the fixture that
// needs it.
struct HeldNetworkHolder {
    std::shared_ptr<HeldNetwork> network = std::make_shared<HeldNetwork>();
};

// Bases are built in the order they are listed, so the holder has to come first: its network is
// passed to the constructor of CloudSections.
class CloudShots : public HeldNetworkHolder, public CloudSections {
protected:
    CloudShots()
        : CloudSections(network) {
        ::zorva::testing::pinScreenshotEnvironment();
    }
    // Opens the gate in case a test ended early while holding it, so that no request is still
    // waiting when the model is destroyed.
    ~CloudShots() override { network->hold(false); }

    // Rebuilding a section and laying it out take separate turns of the event loop, so one pass
    // would be too few before a picture.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    }
    static void expectShot(QWidget &widget, const char *scene, bool dark) {
        // Each picture is taken after pending changes have been handled. The scheme is added to
        // the scene name, as in "key-sheet-working-dark".
        settle();
        EXPECT_TRUE(::zorva::testing::matchesReference(
            ::zorva::testing::renderWidget(widget, 1), QStringLiteral(ZORVA_SCREENSHOT_DIR),
            QStringLiteral("%1-%2").arg(q(scene), dark ? q("dark") : q("light"))));
    }
    // Saves in `sheet` and shoots it while the request waits on the network, on a still clock;
    // then lets the answer through and waits for the save to end.
    template <class Sheet>
    void shootWhileSaving(Sheet &sheet, const char *scene, bool dark) {
        {
            const testing::FrozenTime frozen;
            // Closed before the save starts, or the answer could arrive before the picture is
            // taken.
            network->hold(true);
            sheet.save();
            // The sheet may be at work before its request reaches the network, so the picture
            // waits for the request. A failure here returns from this function alone, which is why
            // callers wrap it in a check for fatal failures.
            ASSERT_TRUE(QTest::qWaitFor([&] { return network->waiting(); }, 30'000));
            ASSERT_TRUE(sheet.working());
            expectShot(sheet, scene, dark);
        }
        // Outside the block, so the clock runs again while the sheet finishes its save.
        network->hold(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.working(); }, 30'000));
    }
    template <class W>
    static void dressed(W &widget) {
        widget.setAutoFillBackground(true);
    }
    // Gives the pictures one row of each sort: connected with models, saved with a cached list,
    // and refused, besides the untouched ones. Of the endpoints, one has a model and one an error.
    // The names and texts appear in the reference images, so a change here calls for new ones.
    void fill() {
        set(ProviderKind::openAI, [](ProviderState &s) {
            keyed(s, "sk-••••••••FAKE");
            s.status = ConnectionStatus{true, "Key accepted.", 2, std::nullopt, core::now()};
            s.models = {testing::model(ProviderKind::openAI, "gpt-a"),
                        testing::model(ProviderKind::openAI, "gpt-b")};
        });
        set(ProviderKind::mistral, [](ProviderState &s) {
            keyed(s, "••••••••TEST");
            s.modelsFetchedAt = core::now();
        });
        set(ProviderKind::deepSeek, [](ProviderState &s) {
            keyed(s, "sk-••••••••DEMO");
            s.error = ZorvaError::unauthorized(std::string("The provider refused the key."));
        });
        LibraryAccess::setEndpoints(
            library(),
            {core::EndpointProfile{"E1",
                                   "Home server",
                                   "http://192.168.1.20:8080/v1",
                                   std::nullopt,
                                   true,
                                   {},
                                   core::now()},
             core::EndpointProfile{
                 "E2", "Lab", "https://models.example/v1", std::nullopt, false, {}, core::now()}});
        LibraryAccess::setEndpointModels(library(),
                                         {{"E1", {testing::model(ProviderKind::custom, "m1")}}});
        LibraryAccess::setEndpointErrors(
            library(),
            {{"E2", ZorvaError::network(std::string("The server could not be reached."))}});
    }
};

TEST_F(CloudShots, CloudAndEndpointSections) {
    // The empty pictures have to come first, because fill() changes the model that all passes
    // share.
    for (const bool filled : {false, true}) {
        if (filled) {
            fill();
        }
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(filled ? "filled" : "empty") + (dark ? " dark" : " light"));
            ModelsScreen view(*model);
            const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(dark));
            dressed(view);
            view.resize(640, 1400);
            view.show();
            settle();
            expectShot(*part(view, q("cloud-section")),
                       filled ? "models-cloud-section" : "models-cloud-section-empty", dark);
            expectShot(*part(view, q("endpoint-section")),
                       filled ? "models-endpoint-section" : "models-endpoint-section-empty", dark);
        }
    }
}

TEST_F(CloudShots, CloudSectionWhileAListLoads) {
    // Stands still for the whole test, as the progress bar would otherwise look different from one
    // run to the next.
    const testing::FrozenTime frozen;
    set(ProviderKind::openAI, [](ProviderState &s) {
        keyed(s, "sk-••••••••FAKE");
        s.isLoading = true;
    });
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ModelsScreen view(*model);
        const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(dark));
        dressed(view);
        view.resize(640, 1400);
        view.show();
        settle();
        // Stops before the comparison if the row shows no progress, since the picture would then
        // be of another state.
        ASSERT_TRUE(part(view, q("provider-loading-openAI")));
        expectShot(*part(view, q("cloud-section")), "models-cloud-section-working", dark);
    }
}

// Saving a fake key: while the check runs, then refused.
TEST_F(CloudShots, KeySheetWorkingAndRefused) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ProviderKeySheet sheet(ProviderKind::openRouter, *model);
        const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(dark));
        dressed(sheet);
        sheet.resize(620, 680);
        sheet.show();
        // A key must be entered for the save to have something to check with the provider.
        sheet.findChild<QLineEdit *>(q("key-field"))->setText(q("sk-or-FAKE-0000-TEST"));
        ASSERT_NO_FATAL_FAILURE(shootWhileSaving(sheet, "key-sheet-working", dark));
        ASSERT_TRUE(sheet.result());
        // The held request was answered with 401, so the sheet has a result, and it is a refusal;
        // the next picture shows it.
        EXPECT_FALSE(sheet.result()->ok);
        expectShot(sheet, "key-sheet-refused", dark);
        // The next scheme starts again without a key.
        const QFuture<std::optional<ZorvaError>> removal =
            removeKey(library(), ProviderKind::openRouter);
        // Removal finishes later on the event loop. Without this wait the dark pass could open its
        // sheet on the key from the light one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return removal.isFinished(); }, 30'000));
        settle();
    }
}

TEST_F(CloudShots, KeySheet) {
    // The sheet without a key comes first, since the key set for the second pass stays in the
    // library.
    for (const bool stored : {false, true}) {
        if (stored) {
            set(ProviderKind::openRouter, [](ProviderState &s) { keyed(s, "sk-or-••••••••FAKE"); });
        }
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(stored ? "stored" : "empty") + (dark ? " dark" : " light"));
            ProviderKeySheet sheet(ProviderKind::openRouter, *model);
            const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(dark));
            dressed(sheet);
            sheet.resize(620, 680);
            sheet.show();
            if (stored) {
                // A fake key being typed: the field shows only bullets.
                sheet.findChild<QLineEdit *>(q("key-field"))->setText(q("sk-or-FAKE-0000-TEST"));
            }
            expectShot(sheet, stored ? "key-sheet-stored" : "key-sheet-empty", dark);
        }
    }
}

TEST_F(CloudShots, EndpointSheet) {
    for (const bool editing : {false, true}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(editing ? "edit" : "new") + (dark ? " dark" : " light"));
            // Replaced below when editing. A new draft keeps its starting values, so that picture
            // shows an unfilled form.
            EndpointDraft draft = EndpointDraft::newDraft();
            if (editing) {
                draft = EndpointDraft::editing(
                    core::EndpointProfile{"E1",
                                          "Home server",
                                          "ftp://192.168.1.20/v1",
                                          std::string("local-model"),
                                          true,
                                          {{"X-Team", "lab"}, {"Accept", "application/json"}},
                                          core::now()});
            }
            EndpointSheet sheet(draft, *model);
            const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(dark));
            dressed(sheet);
            sheet.resize(620, 900);
            sheet.show();
            if (editing) {
                // The refused address shows the problem row, without any network.
                sheet.save();
                // The save is let finish before the picture, so that it shows the problem and not
                // a sheet at work.
                ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.working(); }, 30'000));
            }
            expectShot(sheet, editing ? "endpoint-sheet-edit" : "endpoint-sheet-new", dark);
        }
    }
}

// Saving a new endpoint while its model list is asked for.
TEST_F(CloudShots, EndpointSheetWorking) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        EndpointDraft draft = EndpointDraft::newDraft();
        // The draft needs a name and a usable address; otherwise the save could end in the form
        // and no request would reach the gate.
        draft.profile.name = "Lab";
        draft.profile.baseURL = "https://models.example/v1";
        EndpointSheet sheet(draft, *model);
        const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(dark));
        dressed(sheet);
        sheet.resize(620, 900);
        sheet.show();
        ASSERT_NO_FATAL_FAILURE(shootWhileSaving(sheet, "endpoint-sheet-working", dark));
        // The library outlives the sheet, so its endpoints are emptied and the dark pass starts
        // from the same state as the light one.
        LibraryAccess::setEndpoints(library(), {});
        settle();
    }
}

} // namespace modelsCloudTests
} // namespace
} // namespace zorva::ui
