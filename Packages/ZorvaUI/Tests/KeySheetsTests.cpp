// The key and endpoint sheets offscreen on a real application model, the real keyring of the
// test's session (scripts/with-keyring) and the registry's adapters against stand-in vendor
// servers on 127.0.0.1. The LockedKeyring cases lock the session's keyring and run as a program
// of their own; the NoSecretService cases run under scripts/without-secret-service.
#include "KeySheetTestSupport.hpp"
#include "ProviderTestSupport.hpp"
#include "UrlCatcher.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaCore/Tests/KeyringTestSupport.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/EndpointSheet.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeyPages.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeySheet.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"
#include "ZorvaUI/Shared/OpenWebLink.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <regex>

// The tests compare shown texts with UTF-8 literals.
static bool operator==(const QString &text, const char *literal) {
    return text == QString::fromUtf8(literal);
}

namespace zorva::ui {
namespace {
namespace keySheetsTests {

using core::ProviderKind;
using design::Toast;
using testing::await;
using testsupport::fixture;
using testsupport::WireReply;
namespace keyring = core::tests::keyring;

constexpr const char *openAIHost = "api.openai.com";
const std::string firstKey = "sk-sheet-00000000000000001";
const std::string secondKey = "sk-sheet-00000000000000002";

WireReply openAIModels() {
    return WireReply::json(fixture("openai/models.json"));
}
// A refusal whose body repeats the key it was sent.
WireReply echoingRefusal(const std::string &key) {
    return WireReply::json(
        R"({"error":{"message":"Incorrect API key provided: )" + key +
            R"(. Check it.","type":"invalid_request_error","code":"invalid_api_key"}})",
        401);
}
// A model list whose body waits at the gate after its first piece.
WireReply heldModels(testsupport::Gate &gate, int status = 200) {
    WireReply held = WireReply::json({}, status);
    held.pieces = {"{\"object\":\"list\",", R"("data":[{"id":"gpt-4.1","object":"model"}]})"};
    if (status != 200) {
        held.pieces = {"{\"error\":",
                       R"({"message":"Incorrect API key","code":"invalid_api_key"}})"};
    }
    held.holdAfterFirst = &gate;
    return held;
}
WireReply serverError() {
    return WireReply::json(R"({"error":{"message":"upstream failed","type":"server_error"}})", 500);
}

QString q(const std::string &text) {
    return QString::fromStdString(text);
}

class KeySheet : public testing::SheetApp {
protected:
    std::unique_ptr<ProviderKeySheet> open(ProviderKind kind = ProviderKind::openAI) {
        auto sheet = std::make_unique<ProviderKeySheet>(kind, *app);
        sheet->resize(620, 680);
        sheet->show();
        return sheet;
    }
    static QLineEdit *field(const ProviderKeySheet &sheet) {
        return part<QLineEdit>(sheet, "key-field");
    }
    static QPushButton *saveButton(const ProviderKeySheet &sheet) {
        return part<QPushButton>(sheet, "key-save");
    }
    void typeAndSave(ProviderKeySheet &sheet, const std::string &key) {
        field(sheet)->setFocus();
        field(sheet)->setText(q(key));
        ASSERT_TRUE(saveButton(sheet)->isEnabled());
        QTest::mouseClick(saveButton(sheet), Qt::LeftButton);
        // Emptied the moment the save starts.
        EXPECT_TRUE(field(sheet)->text().isEmpty());
        EXPECT_TRUE(sheet.working());
        ASSERT_TRUE(eventually([&] { return !sheet.working(); }));
    }
    std::size_t items(const std::string &account) const {
        return keyring::items({{"service", keychain->service()}, {"account", account}}).size();
    }
    std::optional<QString> toast(Toast::Kind kind) const {
        if (!app->toast() || app->toast()->kind != kind) {
            return std::nullopt;
        }
        return app->toast()->text;
    }
};

TEST_F(KeySheet, OpensOnAProviderWithoutAKeyReadyForOne) {
    makeApp();
    const auto sheet = open();
    EXPECT_EQ(sheet->focusWidget(), field(*sheet));
    EXPECT_EQ(field(*sheet)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(field(*sheet)->inputMethodHints().testFlags(
        Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText));
    EXPECT_EQ(field(*sheet)->placeholderText(), "Paste your API key");
    EXPECT_EQ(saveButton(*sheet)->text(), "Save and test");
    EXPECT_FALSE(saveButton(*sheet)->isEnabled());
    EXPECT_EQ(shown(*sheet, "key-on-file"), "No key saved");
    EXPECT_FALSE(part(*sheet, "key-result")->isVisible());
    EXPECT_FALSE(part(*sheet, "key-actions")->isVisible());
    EXPECT_EQ(part<QPushButton>(*sheet, "key-console")->text(),
              "Create a key at platform.openai.com");
    EXPECT_EQ(shown(*sheet, "key-data-note"),
              "Requests go straight from this computer to OpenAI over TLS, under the terms of "
              "your OpenAI account.");
    // No button is a default one, so Return in the sheet presses nothing.
    for (const QPushButton *button : sheet->findChildren<QPushButton *>()) {
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();
    }
}

TEST_F(KeySheet, SavesIntoTheKeyringChecksAndRemoves) {
    vendor(openAIHost).on("GET", "/v1/models", {openAIModels()});
    makeApp();
    const auto sheet = open();
    typeAndSave(*sheet, "  " + firstKey + " \n");
    EXPECT_EQ(items("provider.openAI"), 1u);
    EXPECT_EQ(keychain->secret("provider.openAI"), firstKey);
    EXPECT_EQ(shown(*sheet, "key-result-title"), "Connection works");
    ASSERT_TRUE(sheet->result());
    EXPECT_EQ(shown(*sheet, "key-result-detail"), q(sheet->result()->detail));
    ASSERT_TRUE(sheet->result()->modelCount);
    EXPECT_EQ(shown(*sheet, "key-model-count"), QString::number(*sheet->result()->modelCount));
    EXPECT_FALSE(part(*sheet, "key-credit")->isVisible());
    EXPECT_EQ(shown(*sheet, "key-on-file"), "Key on file: sk-••••••••0001");
    EXPECT_EQ(field(*sheet)->placeholderText(), "Replace with a new key");
    EXPECT_EQ(saveButton(*sheet)->text(), "Replace and test");
    EXPECT_TRUE(part(*sheet, "key-actions")->isVisible());

    // Test again: a new check, the same key.
    QTest::mouseClick(part<QPushButton>(*sheet, "key-test"), Qt::LeftButton);
    EXPECT_TRUE(sheet->working());
    EXPECT_FALSE(part<QPushButton>(*sheet, "key-test")->isEnabled());
    ASSERT_TRUE(eventually([&] { return !sheet->working(); }));
    EXPECT_TRUE(sheet->result()->ok);

    // Cancel in the confirmation changes nothing; confirming removes the item.
    QTest::mouseClick(part<QPushButton>(*sheet, "key-remove"), Qt::LeftButton);
    ASSERT_NE(sheet->confirmation(), nullptr);
    EXPECT_EQ(sheet->confirmation()->text(), "Remove the OpenAI key?");
    part<QPushButton>(*sheet->confirmation(), "key-remove-cancel")->click();
    ASSERT_TRUE(eventually([&] { return sheet->confirmation() == nullptr; }));
    EXPECT_EQ(items("provider.openAI"), 1u);
    QTest::mouseClick(part<QPushButton>(*sheet, "key-remove"), Qt::LeftButton);
    part<QPushButton>(*sheet->confirmation(), "key-remove-confirm")->click();
    ASSERT_TRUE(
        eventually([&] { return toast(Toast::Kind::success) == QStringLiteral("Key removed"); }));
    EXPECT_EQ(items("provider.openAI"), 0u);
    EXPECT_FALSE(keychain->secret("provider.openAI"));
    EXPECT_EQ(shown(*sheet, "key-on-file"), "No key saved");
    EXPECT_EQ(saveButton(*sheet)->text(), "Save and test");
    EXPECT_FALSE(part(*sheet, "key-result")->isVisible());
    EXPECT_FALSE(part(*sheet, "key-actions")->isVisible());
}

TEST_F(KeySheet, TheSaveButtonCountsEightCharactersWithoutSurroundingBlanks) {
    makeApp();
    const auto sheet = open();
    struct Case {
        const char *typed;
        bool enabled;
    };
    for (const Case &c : {Case{"", false}, Case{"  \t ", false}, Case{"1234567", false},
                          Case{"  1234567 \n", false}, Case{"12345678", true},
                          Case{" 12345678 ", true}, Case{"ключ-ключ", true}}) {
        SCOPED_TRACE(c.typed);
        field(*sheet)->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(saveButton(*sheet)->isEnabled(), c.enabled);
    }
}

TEST_F(KeySheet, PastingTrimsTheClipboardAndAnEmptyOneIsAnError) {
    makeApp();
    const auto sheet = open();
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *paste = [&]() -> QPushButton * {
        for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
            if (button->text() == "Paste from clipboard") {
                return button;
            }
        }
        return nullptr;
    }();
    ASSERT_NE(paste, nullptr);
    clipboard->setText(q(" \n\t" + firstKey + " \r\n"));
    paste->click();
    EXPECT_EQ(field(*sheet)->text(), q(firstKey));
    // Nothing saved: the user saves next.
    EXPECT_FALSE(sheet->working());
    EXPECT_EQ(items("provider.openAI"), 0u);
    for (const char *empty : {"", " \n \t "}) {
        SCOPED_TRACE(empty);
        app->setToast(std::nullopt);
        clipboard->setText(QString::fromLatin1(empty));
        paste->click();
        EXPECT_EQ(toast(Toast::Kind::error), QStringLiteral("The clipboard is empty."));
        EXPECT_EQ(field(*sheet)->text(), q(firstKey));
    }
    // The clipboard is only read.
    EXPECT_EQ(clipboard->text(), " \n \t ");
}

TEST_F(KeySheet, AKeyTypedWithBlanksAndLineBreaksIsStoredTrimmed) {
    vendor(openAIHost).on("GET", "/v1/models", {openAIModels()});
    makeApp();
    const auto sheet = open();
    // A line edit keeps pasted inner line breaks out; the ends are trimmed by the store.
    field(*sheet)->setText(q("\t " + firstKey + "  "));
    QTest::mouseClick(saveButton(*sheet), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !sheet->working(); }));
    EXPECT_EQ(keychain->secret("provider.openAI"), firstKey);
    ASSERT_TRUE(vendor(openAIHost).received().size() >= 1);
    EXPECT_EQ(vendor(openAIHost).received()[0].header("authorization"), "Bearer " + firstKey);
}

// The vendors' checks as the sheet shows them, each dialect on its own stand-in.
TEST_F(KeySheet, ShowsEachVendorsCheck) {
    vendor("openrouter.ai")
        .on("GET", "/api/v1/key", {WireReply::json(fixture("openrouter/key.json"))});
    vendor("openrouter.ai")
        .on("GET", "/api/v1/models", {WireReply::json(fixture("openrouter/models.json"))});
    vendor("api.mistral.ai")
        .on("GET", "/v1/models", {WireReply::json(fixture("models/mistral.json"))});
    vendor("api.deepseek.com").on("GET", "/models", {serverError()});
    vendor(openAIHost).on("GET", "/v1/models", {echoingRefusal(firstKey)});
    makeApp();
    struct Case {
        ProviderKind kind;
        bool ok;
        std::optional<QString> detail;
        bool credit;
    };
    const std::vector<Case> cases{
        {ProviderKind::openRouter, true, QStringLiteral("Key accepted. Free tier."), true},
        {ProviderKind::mistral, true, std::nullopt, false},
        {ProviderKind::deepSeek, false, std::nullopt, false},
        {ProviderKind::openAI, false, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(core::rawValue(c.kind)));
        const auto sheet = open(c.kind);
        typeAndSave(*sheet, firstKey);
        ASSERT_TRUE(sheet->result());
        EXPECT_EQ(sheet->result()->ok, c.ok);
        EXPECT_EQ(shown(*sheet, "key-result-title"),
                  c.ok ? "Connection works" : "Connection failed");
        if (c.detail) {
            EXPECT_EQ(shown(*sheet, "key-result-detail"), *c.detail);
        }
        EXPECT_EQ(part(*sheet, "key-credit")->isVisible(), c.credit);
        if (c.credit) {
            EXPECT_EQ(shown(*sheet, "key-credit"),
                      q(core::CostEstimate::format(*sheet->result()->remainingCreditUSD)));
        }
        // A first key stays stored whatever the check said.
        EXPECT_EQ(keychain->secret(core::CredentialAccount::provider(c.kind)), firstKey);
        for (const QString &text : everyText(*sheet)) {
            EXPECT_FALSE(text.contains(q(firstKey))) << text.toStdString();
        }
    }
}

TEST_F(KeySheet, ACountOfModelsIsShownWithoutGrouping) {
    std::string body = R"({"object":"list","data":[)";
    for (int i = 0; i < 1234; ++i) {
        body += (i ? "," : "") + std::string(R"({"id":"gpt-m)") + std::to_string(i) +
                R"(","object":"model","owned_by":"system"})";
    }
    body += "]}";
    vendor(openAIHost).on("GET", "/v1/models", {WireReply::json(body)});
    makeApp();
    const auto sheet = open();
    typeAndSave(*sheet, firstKey);
    ASSERT_TRUE(sheet->result() && sheet->result()->modelCount);
    EXPECT_EQ(shown(*sheet, "key-model-count"), "1234");
}

TEST_F(KeySheet, ARefusedReplacementKeepsThePreviousKey) {
    vendor(openAIHost).on("GET", "/v1/models", {echoingRefusal(secondKey), openAIModels()});
    keychain->setSecret(firstKey, "provider.openAI");
    makeApp();
    const auto sheet = open();
    // A stored key moves no focus.
    EXPECT_NE(sheet->focusWidget(), field(*sheet));
    EXPECT_FALSE(part(*sheet, "key-result")->isVisible());
    typeAndSave(*sheet, secondKey);
    EXPECT_EQ(shown(*sheet, "key-result-title"), "Connection failed");
    EXPECT_EQ(shown(*sheet, "key-result-detail"),
              "The provider rejected the new key, so the previous key was kept.");
    EXPECT_EQ(shown(*sheet, "key-on-file"), "Key on file: sk-••••••••0001");
    EXPECT_EQ(keychain->secret("provider.openAI"), firstKey);
}

// A check that answers late: the sheet closes meanwhile, and the key is still stored and
// checked; reopened, the sheet shows the new state and no result.
TEST_F(KeySheet, ClosingWhileASaveRunsStillStoresAndChecksTheKey) {
    auto &server = vendor(openAIHost);
    testsupport::Gate &gate = server.newGate();
    server.on("GET", "/v1/models", {heldModels(gate), openAIModels()});
    makeApp();
    {
        const auto sheet = open();
        field(*sheet)->setText(q(firstKey));
        QTest::mouseClick(saveButton(*sheet), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return !server.received().empty(); }));
        EXPECT_TRUE(sheet->working());
        EXPECT_EQ(shown(*sheet, "key-on-file"), "Key on file: sk-••••••••0001");
        EXPECT_TRUE(part(*sheet, "key-actions")->isVisible());
        EXPECT_FALSE(part<QPushButton>(*sheet, "key-test")->isEnabled());
        EXPECT_TRUE(part<QPushButton>(*sheet, "key-remove")->isEnabled());
    }
    gate.open();
    const auto &state = [&]() -> const ProviderState & {
        return app->library().providers().at(ProviderKind::openAI);
    };
    ASSERT_TRUE(eventually([&] { return state().status && !state().isLoading; }));
    EXPECT_TRUE(state().status->ok);
    EXPECT_EQ(keychain->secret("provider.openAI"), firstKey);
    const auto reopened = open();
    EXPECT_FALSE(part(*reopened, "key-result")->isVisible());
    EXPECT_EQ(shown(*reopened, "key-on-file"), "Key on file: sk-••••••••0001");
    EXPECT_TRUE(field(*reopened)->text().isEmpty());
}

TEST_F(KeySheet, AClearedKeyLeavesNoUndoStep) {
    refusedHosts[openAIHost] = refusedOrigin();
    makeApp();
    const auto sheet = open();
    field(*sheet)->setFocus();
    QTest::keyClicks(field(*sheet), q(firstKey));
    QTest::mouseClick(saveButton(*sheet), Qt::LeftButton);
    EXPECT_TRUE(field(*sheet)->text().isEmpty());
    EXPECT_FALSE(field(*sheet)->isUndoAvailable());
    field(*sheet)->undo();
    QTest::keyClick(field(*sheet), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(field(*sheet)->text().isEmpty());
    ASSERT_TRUE(eventually([&] { return !sheet->working(); }));
}

TEST_F(KeySheet, ReturnInTheKeyFieldPressesNothing) {
    vendor(openAIHost).on("GET", "/v1/models", {openAIModels()});
    makeApp();
    auto *host = new QWidget;
    auto *sheet = new ProviderKeySheet(ProviderKind::openAI, *app);
    ZorvaSheet *presented = zorvaSheet(host, sheet);
    host->show();
    ASSERT_TRUE(eventually([&] { return presented->isVisible(); }));
    field(*sheet)->setText(q(firstKey));
    QTest::keyClick(field(*sheet), Qt::Key_Return);
    QTest::keyClick(field(*sheet), Qt::Key_Enter);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->working());
    EXPECT_EQ(field(*sheet)->text(), q(firstKey));
    EXPECT_TRUE(presented->isVisible());
    EXPECT_TRUE(vendor(openAIHost).received().empty());
    EXPECT_EQ(items("provider.openAI"), 0u);
    delete host;
}

TEST_F(KeySheet, TwoKeysOfOneLengthLookAlike) {
    makeApp();
    const auto sheet = open();
    ASSERT_EQ(firstKey.size(), secondKey.size());
    field(*sheet)->setText(q(firstKey));
    const QImage first = sheet->grab().toImage();
    field(*sheet)->setText(q(secondKey));
    const QImage second = sheet->grab().toImage();
    EXPECT_EQ(first, second);
}

TEST_F(KeySheet, TheKeyNeverReachesLogsTheDataFolderOrAnyText) {
    const testing::CapturedMessages messages;
    vendor(openAIHost).on("GET", "/v1/models", {echoingRefusal(firstKey)});
    makeApp();
    const auto sheet = open();
    typeAndSave(*sheet, firstKey);
    EXPECT_FALSE(sheet->result()->ok);
    await(app->library().writesSettled());
    for (const QString &text : everyText(*sheet)) {
        EXPECT_FALSE(text.contains(q(firstKey))) << text.toStdString();
    }
    for (const std::string &line : testing::CapturedMessages::lines()) {
        EXPECT_EQ(line.find(firstKey), std::string::npos) << line;
    }
    for (const std::string &line : diagnostics->lines()) {
        EXPECT_EQ(line.find(firstKey), std::string::npos) << line;
    }
    EXPECT_TRUE(keyring::filesContaining(folder.path(), firstKey).empty());
    // The key's tail, as a mask shows it, is not the key.
    EXPECT_TRUE(keyring::filesContaining(folder.path(), firstKey.substr(0, 20)).empty());
}

TEST_F(KeySheet, KeyPagesAreHTTPSAndLinksOpenOnlyHTTPS) {
    makeApp();
    testing::UrlCatcher catcher;
    for (const char *scheme : {"https", "http", "javascript", "file"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    for (const ProviderKind kind : core::cloudKeyed) {
        SCOPED_TRACE(std::string(core::rawValue(kind)));
        const auto page = keyConsoleURL(kind);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->scheme(), "https");
        EXPECT_FALSE(page->host().isEmpty());
    }
    for (const ProviderKind kind :
         {ProviderKind::custom, ProviderKind::mlx, ProviderKind::appleFoundation}) {
        EXPECT_FALSE(keyConsoleURL(kind));
        const auto sheet = open(kind);
        EXPECT_EQ(sheet->findChild<QPushButton *>(QStringLiteral("key-console")), nullptr);
        EXPECT_FALSE(shown(*sheet, "key-data-note").isEmpty());
    }
    const auto sheet = open(ProviderKind::xAI);
    QTest::mouseClick(part<QPushButton>(*sheet, "key-console"), Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0], *keyConsoleURL(ProviderKind::xAI));
    for (const char *refused :
         {"http://console.example/keys", "javascript:alert(1)", "file:///etc/passwd",
          "https://user:pw@console.example/", "https:///no-host", "HTTPS"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(openWebLink(QUrl(QString::fromLatin1(refused))));
    }
    EXPECT_EQ(catcher.opened.size(), 1u);
    for (const char *scheme : {"https", "http", "javascript", "file"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

TEST(KeyPages, DataNotesNameTheProviderAndThisComputer) {
    struct Case {
        ProviderKind kind;
        const char *note;
    };
    for (const Case &c : {
             Case{ProviderKind::openRouter,
                  "OpenRouter forwards each request to an upstream provider it selects. The "
                  "provider that served an answer is shown in the answer's details."},
             Case{ProviderKind::cerebras,
                  "Cerebras hosts open models from several publishers on its own servers. "
                  "Requests go straight from this computer to Cerebras over TLS, under the terms "
                  "of your account there."},
             Case{ProviderKind::deepInfra,
                  "DeepInfra hosts open models from several publishers on its own servers. "
                  "Requests go straight from this computer to DeepInfra over TLS, under the "
                  "terms of your account there."},
             Case{ProviderKind::moonshot,
                  "Requests go straight from this computer to Kimi (Moonshot AI) over TLS, under "
                  "the terms of your Kimi (Moonshot AI) account."},
             Case{ProviderKind::google,
                  "Requests go straight from this computer to Google Gemini over TLS, under the "
                  "terms of your Google Gemini account."},
         }) {
        EXPECT_EQ(dataNote(c.kind), QString::fromUtf8(c.note));
    }
}

// ---- The endpoint sheet ----

class EndpointSheetTest : public testing::SheetApp {
protected:
    void SetUp() override {
        endpointServer.on("GET", "/v1/models",
                          {WireReply::json(fixture("custom/models-data.json"))});
        endpointServer.start();
        // Addresses the tests save; nothing answers there.
        for (const char *host : {"192.168.1.20", "printer.local", "models.example"}) {
            refusedHosts[host] = refusedOrigin();
        }
    }
    std::unique_ptr<EndpointSheet> open(EndpointDraft draft) {
        auto sheet = std::make_unique<EndpointSheet>(std::move(draft), *app);
        sheet->resize(620, 680);
        sheet->show();
        return sheet;
    }
    static void type(EndpointSheet &sheet, const char *name, const std::string &text) {
        auto *line = part<QLineEdit>(sheet, name);
        line->selectAll();
        line->del();
        QTest::keyClicks(line, q(text));
    }
    void saveAndWait(EndpointSheet &sheet) {
        QTest::mouseClick(part<QPushButton>(sheet, "endpoint-save"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return !sheet.working(); }));
    }
    std::size_t items(const std::string &account) const {
        return keyring::items({{"service", keychain->service()}, {"account", account}}).size();
    }
    testsupport::WireServer endpointServer;
};

TEST_F(EndpointSheetTest, ANewDraftNeedsANameAndAFullAddress) {
    makeApp();
    const EndpointDraft draft = EndpointDraft::newDraft();
    EXPECT_TRUE(draft.isNew);
    EXPECT_EQ(draft.id().size(), 36u);
    EXPECT_TRUE(core::UUID::parse(draft.id()));
    EXPECT_NE(EndpointDraft::newDraft().id(), draft.id());
    EXPECT_EQ(draft.profile.baseURL, "https://");
    EXPECT_TRUE(draft.profile.name.empty());
    EXPECT_FALSE(draft.profile.defaultModelID);
    EXPECT_FALSE(draft.profile.allowInsecureHTTP);
    EXPECT_TRUE(draft.profile.extraHeaders.empty());

    const auto sheet = open(draft);
    EXPECT_EQ(shown(*sheet, "endpoint-title"), "New endpoint");
    EXPECT_FALSE(part(*sheet, "endpoint-delete")->isVisible());
    EXPECT_FALSE(part(*sheet, "endpoint-problem")->isVisible());
    auto *save = part<QPushButton>(*sheet, "endpoint-save");
    EXPECT_FALSE(save->isEnabled());
    type(*sheet, "endpoint-name", "   ");
    EXPECT_FALSE(save->isEnabled());
    type(*sheet, "endpoint-name", " Home ");
    EXPECT_TRUE(save->isEnabled());
    saveAndWait(*sheet);
    EXPECT_EQ(sheet->problem(),
              QStringLiteral("Enter a full URL such as https://api.example.com/v1."));
    EXPECT_TRUE(part(*sheet, "endpoint-problem")->isVisible());
    EXPECT_EQ(sheet->draft().profile.name, "Home");
    EXPECT_TRUE(sheet->draft().isNew);
    EXPECT_TRUE(app->library().endpoints().empty());
}

TEST_F(EndpointSheetTest, SavesTheEndpointAndItsKeyThenEditsAndDeletesIt) {
    makeApp();
    // The stand-in answers plain HTTP on this computer.
    EndpointDraft draft = EndpointDraft::newDraft();
    draft.profile.allowInsecureHTTP = true;
    const std::string account = "endpoint." + draft.id();
    auto sheet = open(draft);
    ASSERT_TRUE(eventually([&] { return shown(*sheet, "endpoint-key-label") != QString(); }));
    EXPECT_EQ(shown(*sheet, "endpoint-key-label"), "API key (optional)");
    type(*sheet, "endpoint-name", "  Home server ");
    type(*sheet, "endpoint-url", " " + endpointServer.url("/v1") + "\t");
    type(*sheet, "endpoint-default-model", " local-model ");
    auto *key = part<QLineEdit>(*sheet, "endpoint-key");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // The label above names the field; the field does not say it again.
    EXPECT_TRUE(key->placeholderText().isEmpty()) << key->placeholderText().toStdString();
    EXPECT_EQ(key->accessibleName(), QStringLiteral("API key (optional)"));
    QTest::keyClicks(key, QStringLiteral("endpoint-key-0001"));
    saveAndWait(*sheet);
    EXPECT_FALSE(sheet->problem()) << sheet->problem()->toStdString();
    EXPECT_EQ(app->toast()->text, "Endpoint saved");
    EXPECT_EQ(app->toast()->kind, Toast::Kind::success);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(items(account), 1u);
    EXPECT_EQ(keychain->secret(account), "endpoint-key-0001");
    ASSERT_EQ(app->library().endpoints().size(), 1u);
    const core::EndpointProfile stored = app->library().endpoints()[0];
    EXPECT_EQ(stored.name, "Home server");
    EXPECT_EQ(stored.baseURL, endpointServer.url("/v1"));
    EXPECT_EQ(stored.defaultModelID, " local-model ");
    EXPECT_EQ(endpointServer.received().back().header("authorization"), "Bearer endpoint-key-0001");

    // Opened again on the stored profile: the key is on file, never shown.
    sheet = open(EndpointDraft::editing(stored));
    ASSERT_TRUE(eventually([&] { return sheet->keyOnFile(); }));
    EXPECT_EQ(shown(*sheet, "endpoint-key-label"), "Key on file. Enter a new one to replace it");
    EXPECT_TRUE(part<QLineEdit>(*sheet, "endpoint-key")->text().isEmpty());
    EXPECT_EQ(shown(*sheet, "endpoint-title"), "Edit endpoint");
    // An empty default model field stores none.
    type(*sheet, "endpoint-default-model", "");
    saveAndWait(*sheet);
    EXPECT_FALSE(app->library().endpoints()[0].defaultModelID);
    EXPECT_EQ(keychain->secret(account), "endpoint-key-0001");

    sheet = open(EndpointDraft::editing(app->library().endpoints()[0]));
    ASSERT_TRUE(part(*sheet, "endpoint-delete")->isVisible());
    QTest::mouseClick(part<QPushButton>(*sheet, "endpoint-delete"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !sheet->isVisible(); }));
    EXPECT_TRUE(app->library().endpoints().empty());
    EXPECT_EQ(items(account), 0u);
}

TEST_F(EndpointSheetTest, AListingThatFailsKeepsTheSheetOpenAsAnEditor) {
    testsupport::WireServer failing;
    failing.on("GET", "/v1/models", {serverError()});
    failing.start();
    makeApp();
    EndpointDraft draft = EndpointDraft::newDraft();
    draft.profile.allowInsecureHTTP = true;
    const auto sheet = open(draft);
    type(*sheet, "endpoint-name", "Flaky");
    type(*sheet, "endpoint-url", failing.url("/v1"));
    saveAndWait(*sheet);
    ASSERT_TRUE(sheet->problem());
    EXPECT_TRUE(sheet->problem()->startsWith(
        QStringLiteral("Saved, but the server did not answer the model list request: ")))
        << sheet->problem()->toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->draft().isNew);
    EXPECT_EQ(shown(*sheet, "endpoint-title"), "Edit endpoint");
    EXPECT_TRUE(part(*sheet, "endpoint-delete")->isVisible());
    saveAndWait(*sheet);
    EXPECT_EQ(app->library().endpoints().size(), 1u);
}

// The policy's refusals, verbatim, and nothing stored.
TEST_F(EndpointSheetTest, RefusedAddressesAndHeadersShowThePolicysMessages) {
    makeApp();
    struct Case {
        const char *name;
        std::string url;
        bool allowInsecure;
        std::map<std::string, std::string> headers;
        const char *problem;
    };
    const std::vector<Case> cases{
        {"no host", "https://", false, {}, "Enter a full URL such as https://api.example.com/v1."},
        {"credentials",
         "https://me:secret@models.example/v1",
         false,
         {},
         "Do not put credentials in the URL; use the API key field."},
        {"plain http",
         "http://192.168.1.20:8080/v1",
         false,
         {},
         "Plain HTTP sends your prompts and key unencrypted. Use https, or explicitly allow "
         "insecure HTTP for a server on your own network."},
        {"plain http to a public host",
         "http://models.example/v1",
         true,
         {},
         "Plain HTTP is only allowed for servers on your local network. Use https for "
         "“models.example”."},
        {"other scheme",
         "ftp://models.example/v1",
         false,
         {},
         "Only https (or local http) endpoints are supported."},
        {"credential header",
         "https://models.example/v1",
         false,
         {{"Authorization", "x"}},
         "Put credentials in the API key field, not in the “Authorization” header."},
        {"host header",
         "https://models.example/v1",
         false,
         {{"HOST", "x"}},
         "Put credentials in the API key field, not in the “HOST” header."},
        {"bad name",
         "https://models.example/v1",
         false,
         {{"X Team", "x"}},
         "“X Team” is not a valid header name."},
        {"dotted name",
         "https://models.example/v1",
         false,
         {{"X.Team", "x"}},
         "“X.Team” is not a valid header name."},
        {"tab in a value",
         "https://models.example/v1",
         false,
         {{"X-Team", "a\tb"}},
         "Header values cannot contain line breaks or control characters."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EndpointDraft draft = EndpointDraft::newDraft();
        draft.profile.name = "Refused";
        draft.profile.baseURL = c.url;
        draft.profile.allowInsecureHTTP = c.allowInsecure;
        draft.profile.extraHeaders = c.headers;
        const auto sheet = open(draft);
        saveAndWait(*sheet);
        EXPECT_EQ(sheet->problem(), QString::fromUtf8(c.problem));
        EXPECT_EQ(shown(*sheet, "endpoint-problem-text"), QString::fromUtf8(c.problem));
        EXPECT_TRUE(app->library().endpoints().empty());
    }
    // Local hosts with plain HTTP allowed are stored (nothing answers there).
    for (const char *url : {"http://192.168.1.20:8080/v1", "http://printer.local/v1"}) {
        SCOPED_TRACE(url);
        EndpointDraft draft = EndpointDraft::newDraft();
        draft.profile.name = "Local";
        draft.profile.baseURL = url;
        draft.profile.allowInsecureHTTP = true;
        const auto sheet = open(draft);
        saveAndWait(*sheet);
        ASSERT_TRUE(sheet->problem());
        EXPECT_TRUE(sheet->problem()->startsWith(QStringLiteral("Saved, but")));
    }
    EXPECT_EQ(app->library().endpoints().size(), 2u);
}

TEST_F(EndpointSheetTest, PlainHTTPTakesAConfirmationToTurnOn) {
    makeApp();
    const auto sheet = open(EndpointDraft::newDraft());
    auto *toggle = part<QCheckBox>(*sheet, "endpoint-insecure");
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    ASSERT_NE(sheet->confirmation(), nullptr);
    EXPECT_EQ(sheet->confirmation()->text(), "Allow unencrypted HTTP?");
    EXPECT_FALSE(sheet->draft().profile.allowInsecureHTTP);
    EXPECT_FALSE(toggle->isChecked());
    part<QPushButton>(*sheet->confirmation(), "endpoint-insecure-cancel")->click();
    ASSERT_TRUE(eventually([&] { return sheet->confirmation() == nullptr; }));
    EXPECT_FALSE(sheet->draft().profile.allowInsecureHTTP);
    EXPECT_FALSE(toggle->isChecked());

    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    part<QPushButton>(*sheet->confirmation(), "endpoint-insecure-confirm")->click();
    EXPECT_TRUE(sheet->draft().profile.allowInsecureHTTP);
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_TRUE(eventually([&] { return sheet->confirmation() == nullptr; }));
    // Off needs no confirmation.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_EQ(sheet->confirmation(), nullptr);
    EXPECT_FALSE(sheet->draft().profile.allowInsecureHTTP);
}

TEST_F(EndpointSheetTest, HeadersAreAddedReplacedOrderedAndDeleted) {
    makeApp();
    const auto sheet = open(EndpointDraft::newDraft());
    auto *add = part<QPushButton>(*sheet, "endpoint-header-add");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->accessibleName(), "Add header");
    struct Step {
        const char *name;
        const char *value;
    };
    for (const Step &step : {Step{"  X-Team ", " lab"}, Step{"X-Team", "ops"},
                             Step{"x-team", "low"}, Step{"Accept", "json"}}) {
        type(*sheet, "endpoint-header-name", step.name);
        type(*sheet, "endpoint-header-value", step.value);
        ASSERT_TRUE(add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_TRUE(part<QLineEdit>(*sheet, "endpoint-header-name")->text().isEmpty());
        EXPECT_TRUE(part<QLineEdit>(*sheet, "endpoint-header-value")->text().isEmpty());
    }
    const std::map<std::string, std::string> expected{
        {"Accept", "json"}, {"X-Team", "ops"}, {"x-team", "low"}};
    EXPECT_EQ(sheet->draft().profile.extraHeaders, expected);
    std::vector<QString> rows;
    for (const QWidget *row :
         sheet->findChildren<QWidget *>(QStringLiteral("endpoint-header-row"))) {
        rows.push_back(row->accessibleName());
    }
    EXPECT_EQ(rows, (std::vector<QString>{q("Accept"), q("X-Team"), q("x-team")}));
    // The row's trailing action is in its context menu.
    const auto found = sheet->findChildren<QWidget *>(QStringLiteral("endpoint-header-row"));
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[1]->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(found[1]->actions().size(), 1);
    EXPECT_EQ(found[1]->actions()[0]->text(), "Delete");
    found[1]->actions()[0]->trigger();
    EXPECT_EQ(sheet->draft().profile.extraHeaders,
              (std::map<std::string, std::string>{{"Accept", "json"}, {"x-team", "low"}}));
}

TEST_F(EndpointSheetTest, ReturnPressesNothingAndCancelDropsTheEdits) {
    makeApp();
    auto *host = new QWidget;
    auto *sheet = new EndpointSheet(EndpointDraft::newDraft(), *app);
    ZorvaSheet *presented = zorvaSheet(host, sheet);
    host->show();
    ASSERT_TRUE(eventually([&] { return presented->isVisible(); }));
    type(*sheet, "endpoint-name", "Home");
    type(*sheet, "endpoint-url", endpointServer.url("/v1"));
    QTest::keyClick(part<QLineEdit>(*sheet, "endpoint-url"), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet->working());
    EXPECT_TRUE(presented->isVisible());
    QTest::mouseClick(part<QPushButton>(*sheet, "endpoint-cancel"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !presented->isVisible(); }));
    EXPECT_TRUE(app->library().endpoints().empty());
    delete host;
}

// ---- A locked keyring: each case a program run of its own ----

class LockedKeyring : public KeySheet {};

TEST_F(LockedKeyring, TheKeySheetShowsTheKeyringsErrorAndKeepsTheKey) {
    keychain->setSecret(firstKey, "provider.openAI");
    vendor(openAIHost).on("GET", "/v1/models", {openAIModels()});
    makeApp();
    const auto sheet = open();
    ASSERT_TRUE(part(*sheet, "key-actions")->isVisible());
    keyring::lockDefaultCollection();

    // A removal the keyring refuses: an error toast, and the key form stays.
    QTest::mouseClick(part<QPushButton>(*sheet, "key-remove"), Qt::LeftButton);
    part<QPushButton>(*sheet->confirmation(), "key-remove-confirm")->click();
    ASSERT_TRUE(eventually([&] { return toast(Toast::Kind::error).has_value(); }));
    EXPECT_TRUE(toast(Toast::Kind::error)->startsWith(QStringLiteral("The key was not removed: ")))
        << toast(Toast::Kind::error)->toStdString();
    EXPECT_TRUE(part(*sheet, "key-actions")->isVisible());
    EXPECT_EQ(shown(*sheet, "key-on-file"), "Key on file: sk-••••••••0001");
    EXPECT_EQ(items("provider.openAI"), 1u);

    // A save that cannot store: the keyring's error in the result's place.
    typeAndSave(*sheet, secondKey);
    EXPECT_FALSE(sheet->result());
    ASSERT_TRUE(sheet->storeFailure());
    EXPECT_TRUE(part(*sheet, "key-result")->isVisible());
    EXPECT_EQ(shown(*sheet, "key-result-title"), "Key not stored");
    EXPECT_EQ(shown(*sheet, "key-result-detail"), *sheet->storeFailure());
    EXPECT_FALSE(sheet->storeFailure()->isEmpty());
    EXPECT_FALSE(sheet->storeFailure()->contains(q(secondKey)));
    EXPECT_EQ(items("provider.openAI"), 1u);
}

// The new key is refused and the keyring locks before the previous one is put back: the rejected
// key stays stored, its mask stays, and the sheet says the previous key was not restored.
TEST_F(LockedKeyring, ARestoreThatFailsKeepsTheNewKeysMask) {
    auto &server = vendor(openAIHost);
    testsupport::Gate &gate = server.newGate();
    server.on("GET", "/v1/models", {heldModels(gate, 401), openAIModels()});
    keychain->setSecret(firstKey, "provider.openAI");
    makeApp();
    const auto sheet = open();
    field(*sheet)->setText(q(secondKey));
    QTest::mouseClick(saveButton(*sheet), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !server.received().empty(); }));
    keyring::lockDefaultCollection();
    gate.open();
    ASSERT_TRUE(eventually([&] { return !sheet->working(); }));
    ASSERT_TRUE(sheet->result());
    EXPECT_FALSE(sheet->result()->ok);
    EXPECT_EQ(shown(*sheet, "key-result-title"), "Connection failed");
    EXPECT_TRUE(shown(*sheet, "key-result-detail")
                    .startsWith(QStringLiteral(
                        "The provider rejected the new key, and the previous key could "
                        "not be stored again: ")))
        << shown(*sheet, "key-result-detail").toStdString();
    EXPECT_EQ(shown(*sheet, "key-on-file"), "Key on file: sk-••••••••0002");
    const auto &state = app->library().providers().at(ProviderKind::openAI);
    EXPECT_EQ(state.maskedKey, "sk-••••••••0002");
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->message(), sheet->result()->detail);
    // Only the one request: no check ran on a key that is not stored.
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(LockedKeyring, TheEndpointSheetShowsTheKeyringsError) {
    testsupport::WireServer endpointServer;
    endpointServer.on("GET", "/v1/models", {WireReply::json(fixture("custom/models-data.json"))});
    endpointServer.start();
    keyring::lockDefaultCollection();
    makeApp();
    EndpointDraft draft = EndpointDraft::newDraft();
    draft.profile.name = "Home";
    draft.profile.baseURL = endpointServer.url("/v1");
    draft.profile.allowInsecureHTTP = true;
    EndpointSheet sheet(draft, *app);
    sheet.show();
    ASSERT_TRUE(eventually([&] { return shown(sheet, "endpoint-key-label") != QString(); }));
    EXPECT_EQ(shown(sheet, "endpoint-key-label"), "API key (optional)");
    QTest::keyClicks(part<QLineEdit>(sheet, "endpoint-key"), QStringLiteral("endpoint-key-0001"));
    QTest::mouseClick(part<QPushButton>(sheet, "endpoint-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !sheet.working(); }));
    ASSERT_TRUE(sheet.problem());
    EXPECT_FALSE(sheet.problem()->isEmpty());
    EXPECT_FALSE(sheet.problem()->contains(QStringLiteral("endpoint-key-0001")));
    // The typed key stays for another try.
    EXPECT_EQ(part<QLineEdit>(sheet, "endpoint-key")->text(), "endpoint-key-0001");
}

// ---- No Secret Service at all (scripts/without-secret-service) ----

class NoSecretService : public KeySheet {};

TEST_F(NoSecretService, TheSheetsShowTheKeyringsClearError) {
    refusedHosts[openAIHost] = refusedOrigin();
    makeApp();
    const auto sheet = open();
    typeAndSave(*sheet, firstKey);
    EXPECT_FALSE(sheet->result());
    ASSERT_TRUE(sheet->storeFailure());
    EXPECT_EQ(shown(*sheet, "key-result-title"), "Key not stored");
    EXPECT_FALSE(sheet->storeFailure()->isEmpty());
    EXPECT_EQ(shown(*sheet, "key-on-file"), "No key saved");

    testsupport::WireServer endpointServer;
    endpointServer.on("GET", "/v1/models", {WireReply::json(fixture("custom/models-data.json"))});
    endpointServer.start();
    EndpointDraft draft = EndpointDraft::newDraft();
    draft.profile.name = "Home";
    draft.profile.baseURL = endpointServer.url("/v1");
    draft.profile.allowInsecureHTTP = true;
    EndpointSheet endpoint(draft, *app);
    endpoint.show();
    QTest::keyClicks(part<QLineEdit>(endpoint, "endpoint-key"),
                     QStringLiteral("endpoint-key-0001"));
    QTest::mouseClick(part<QPushButton>(endpoint, "endpoint-save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !endpoint.working(); }));
    ASSERT_TRUE(endpoint.problem());
    EXPECT_FALSE(endpoint.problem()->isEmpty());
    EXPECT_EQ(shown(endpoint, "endpoint-key-label"), "API key (optional)");
}

} // namespace keySheetsTests
} // namespace
} // namespace zorva::ui
