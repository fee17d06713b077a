// The model explorer over what a real listing brought: the key is set, the library refreshes the
// aggregator's list through its adapter from a stand-in on 127.0.0.1, and the page shows each
// model's parameters, prices and price source as listed.
#include "AdapterTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "UrlCatcher.hpp"
#include "WireServer.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerController.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerView.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace modelExplorerWireTests {

using core::ModelRef;
using core::ProviderKind;
using testsupport::WireReply;

// Three entries of the aggregator's list: a parameter list with cache prices, an empty list
// with plain prices, and neither.
const char *const listing = R"({"data":[
  {"id":"acme/listed","name":"Acme Listed","context_length":64000,
   "pricing":{"prompt":"0.0000025","completion":"0.00001","input_cache_read":"0.00000125"},
   "supported_parameters":["top_p","tools","temperature"]},
  {"id":"acme/unlisted","name":"Acme Unlisted",
   "pricing":{"prompt":"0.0000003","completion":"0.0000025"},"supported_parameters":[]},
  {"id":"acme/bare","name":"Acme Bare"}
]})";

// What the page must show for one entry of the listing. The texts in parameters and prices are
// each looked for in their own section, while those in absent must be missing from both.
struct Case {
    const char *id;
    std::vector<const char *> parameters;
    std::vector<const char *> prices;
    std::vector<const char *> absent;
    bool linked;
};

// Prices are the listing's per-token figures times 1,000,000: 0.0000025 becomes $2.50 and
// 0.00000125 becomes $1.25. An empty parameter list and a missing one have different sentences, so
// both need an entry. Keep acme/bare last, as the end of the test expects it to be the model still
// chosen.
const std::vector<Case> &cases() {
    static const std::vector<Case> table{
        {.id = "acme/listed",
         .parameters = {"temperature", "tools", "top_p"},
         .prices = {"$2.50 per 1M tokens", "$10.00 per 1M tokens", "Cached input",
                    "$1.25 per 1M tokens"},
         .absent = {"Not published for this model.", "The provider lists none."},
         .linked = true},
        {.id = "acme/unlisted",
         .parameters = {"The provider lists none."},
         .prices = {"$0.3 per 1M tokens", "$2.50 per 1M tokens"},
         .absent = {"Cached input", "temperature"},
         .linked = true},
        {.id = "acme/bare",
         .parameters = {"Not published for this model."},
         .prices = {"No published price is known for this model"},
         .absent = {"Input", "Cached input"},
         .linked = false},
    };
    return table;
}

using testsupport::WireStandIn;

// The order of the bases matters. WireStandIn is built first, so its server exists when the
// constructor below asks for its address, and it is destroyed last, after the app model that sends
// requests to it.
class ModelExplorerWire : protected WireStandIn, public testing::AppModelFixture {
protected:
    // Keys live in an in-memory store, so the test needs no keyring, and the transport is given
    // the local server's address.
    ModelExplorerWire()
        : testing::AppModelFixture(
              local::ModelSourcePolicy::mirrorOnly, {},
              std::make_shared<core::InMemoryCredentialStore>(),
              std::make_shared<testsupport::StandInTransport>(WireStandIn::server.url(""))) {
        WireStandIn::server.on("GET", "/api/v1/key",
                               {WireReply::json(R"({"data":{"label":"t","limit_remaining":5}})")});
        WireStandIn::server.on("GET", "/api/v1/models", {WireReply::json(listing)});
        for (const char *scheme : {"https", "http", "file"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        }
    }
    // The page goes first, while the model it refers to still exists. The handlers follow before
    // the catcher, a member, is destroyed after this body.
    ~ModelExplorerWire() override {
        page.reset();
        for (const char *scheme : {"https", "http", "file"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    template <class W = QWidget>
    [[nodiscard]] W *shown(const char *name) const {
        auto *widget = page->findChild<W *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible() ? widget : nullptr;
    }
    // The texts and spoken texts of a shown section.
    [[nodiscard]] QString texts(const char *name) const {
        // A missing section gives an empty string. The checks for expected texts then fail, but
        // the checks for absent texts would pass on their own.
        QWidget *section = shown(name);
        if (section == nullptr) {
            return {};
        }
        QString all;
        // Hidden children are included, so a text counts as absent only when no widget of the
        // section holds it. The line break after each text keeps two neighbours from joining into
        // a false match.
        for (auto *widget : section->findChildren<QWidget *>()) {
            all += widget->accessibleName() + QLatin1Char('\n');
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                all += label->text() + QLatin1Char('\n');
            }
            if (auto *text = qobject_cast<design::ZorvaText *>(widget)) {
                all += text->text() + QLatin1Char('\n');
            }
            if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                all += button->text() + QLatin1Char('\n');
            }
        }
        return all;
    }

    testing::UrlCatcher catcher;
    // Null until the test creates it, so shown() and texts() can't be used before that.
    std::unique_ptr<ModelExplorerView> page;
};

TEST_F(ModelExplorerWire, ListedModelsShowTheirParametersPricesAndOnlyAnHttpsSource) {
    // Saving the key also checks it and fetches the list, which is why both addresses are answered
    // in the constructor. The page is created only afterwards, over the finished list.
    const auto status =
        testing::await(setKey(model->library(), "sk-or-v1-wire", ProviderKind::openRouter));
    ASSERT_TRUE(status && status->ok) << (status ? status->detail : "no status");
    ASSERT_EQ(model->library().providers().at(ProviderKind::openRouter).models.size(), 3U);
    page = std::make_unique<ModelExplorerView>(*model);
    page->resize(700, 3000);
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("explorer-sections") != nullptr; }, 30'000));

    for (const auto &entry : cases()) {
        SCOPED_TRACE(entry.id);
        page->controller().choose(ModelRef(ProviderKind::openRouter, entry.id));
        ASSERT_NE(shown("explorer-sections"), nullptr);
        const QString parameters = texts("explorer-parameters");
        const QString pricing = texts("explorer-pricing");
        for (const char *text : entry.parameters) {
            EXPECT_TRUE(parameters.contains(QString::fromUtf8(text))) << text;
        }
        for (const char *text : entry.prices) {
            EXPECT_TRUE(pricing.contains(QString::fromUtf8(text))) << text;
        }
        // The search is case-sensitive: "Input" doesn't match "Cached input", so acme/bare has to
        // name both.
        for (const char *text : entry.absent) {
            EXPECT_FALSE(parameters.contains(QString::fromUtf8(text)) ||
                         pricing.contains(QString::fromUtf8(text)))
                << text;
        }
        auto *source = shown<QAbstractButton>("explorer-price-source");
        // Checks both directions: a linked entry must have the button, and an unlinked one must
        // not.
        ASSERT_EQ(source != nullptr, entry.linked);
        if (source != nullptr) {
            // The catcher keeps addresses from earlier entries, and both linked models open the
            // same one. Only the growing count, from 0 to 1 and then from 1 to 2, proves that this
            // click opened something.
            const std::size_t before = catcher.opened.size();
            QTest::mouseClick(source, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.opened.size() > before; }, 30'000));
            // The link is the aggregator's public address, although the list itself came from the
            // local server.
            EXPECT_EQ(catcher.opened.back(),
                      QUrl(QStringLiteral("https://openrouter.ai/api/v1/models")));
        }
    }

    // Without its key the provider's list goes, and the shown model turns into the notice.
    ASSERT_EQ(testing::await(removeKey(model->library(), ProviderKind::openRouter)), std::nullopt);
    EXPECT_NE(shown("explorer-no-metadata"), nullptr);
    EXPECT_EQ(shown("explorer-sections"), nullptr);
    // The choice outlives the list: it is still the last entry of cases().
    EXPECT_EQ(page->controller().state().model, ModelRef(ProviderKind::openRouter, "acme/bare"));
}

} // namespace modelExplorerWireTests
} // namespace
} // namespace zorva::ui
