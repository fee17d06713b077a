/*
 * Builds a complete application model for a test and reads back what its widgets show. A test
 * calls makeApp() itself; that wires local models, provider resolution and network status onto the
 * store, keychain and transport, then waits for the library to load. The static helpers find named
 * parts, wait on conditions and collect visible and accessible text, while the diagnostics sink
 * keeps what was reported about responses. The fixture lets go of the model before the base
 * fixture is torn down.
 */
#pragma once

// The key and endpoint sheets on a real application model: a store file in a private data
// folder, the real keyring of the test's session (its own service name) behind the model
// library, the registry's adapters, and one stand-in server per vendor host on 127.0.0.1.

#include "CapturedMessages.hpp"
#include "LibraryKeyringSupport.hpp"
#include "ScopedEnvironment.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/ResolveProvider.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/App/Support/AppModelAccess.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QLockFile>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorva::ui::testing {

// Keeps every diagnostic the adapters write, as text.
class CapturedDiagnostics final : public core::DiagnosticsSink {
public:
    // Fields are joined by spaces, and a missing request id leaves the line ending in one:
    // "<provider> <model> 401 ". The two unnamed numbers are not kept.
    void httpResponse(core::ProviderKind provider, const std::string &modelID, std::int64_t status,
                      const std::optional<std::string> &requestID, double,
                      std::int64_t) noexcept override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::string(core::rawValue(provider)) + " " + modelID + " " +
                          std::to_string(status) + " " + requestID.value_or(""));
    }
    // Returns a copy made under the lock, so a test can go through it while further responses are
    // being recorded.
    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Mutable so that the const lines() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class SheetApp : public KeyringLibrary {
protected:
    // Covers the case where TearDown() has not released the model; resetting an empty pointer does
    // nothing.
    ~SheetApp() override { app.reset(); }

    void TearDown() override {
        // The model uses the store, keychain and transport, so its reference is dropped before the
        // base class tears down.
        app.reset();
        KeyringLibrary::TearDown();
    }

    // Starts the servers and makes the application model with its library loaded.
    void makeApp() {
        // Lets a test call makeApp() again: the fixture's hold on the earlier model ends before
        // the hosts are mapped anew.
        app.reset();
        mapHosts();
        LocalModelsOptions localOptions;
        localOptions.modelsRoot = folder / "Models";
        auto local =
            std::make_shared<LocalModels>(transport, store, local::ModelSourcePolicy::mirrorThenHub,
                                          *testRunner(), std::move(localOptions));
        // Must come before the Services below, which move `local` away; its engine is still needed
        // here.
        auto resolve = makeResolve(local->engine(), store, keychain, transport, diagnostics);
        app = AppModelAccess::make(AppModel::Services{.runner = testRunner(),
                                                      .store = store,
                                                      .credentials = keychain,
                                                      .transport = transport,
                                                      .local = std::move(local),
                                                      .options = {},
                                                      .network = std::make_unique<NetworkStatus>(),
                                                      .resolve = std::move(resolve),
                                                      .instanceLock = nullptr},
                                   true);
        // Widgets made after makeApp() returns find a library that has finished loading.
        await(app->library().load());
    }

    template <class W = QWidget>
    static W *part(const QWidget &root, const char *name) {
        // Finds hidden parts too. A missing one is recorded as a failure but does not stop the
        // test, so callers must be ready for null.
        W *found = root.findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // An empty string can mean an empty text or a missing part; in the second case part() has
    // already reported the failure.
    static QString shown(const QWidget &root, const char *name) {
        const auto *text = part<design::ZorvaText>(root, name);
        return text != nullptr ? text->text() : QString();
    }
    // Runs the event loop until `done` holds (the limit only keeps a broken test from hanging).
    template <class Predicate>
    static bool eventually(Predicate done) {
        return QTest::qWaitFor(done, 30'000);
    }

    // Every text a person or an assistive tool can get from the widgets under `root`.
    static std::vector<QString> everyText(const QWidget &root) {
        std::vector<QString> texts;
        auto add = [&](const QWidget &widget) {
            texts.push_back(widget.accessibleName());
            texts.push_back(widget.accessibleDescription());
            texts.push_back(widget.toolTip());
            if (const auto *text = qobject_cast<const design::ZorvaText *>(&widget)) {
                texts.push_back(text->text());
            }
            if (const auto *button = qobject_cast<const QAbstractButton *>(&widget)) {
                texts.push_back(button->text());
            }
            if (const auto *line = qobject_cast<const QLineEdit *>(&widget)) {
                // displayText() is what the field shows, so a password field gives its mask
                // characters and not the typed key.
                texts.push_back(line->displayText());
                texts.push_back(line->placeholderText());
            }
            if (QAccessibleInterface *access =
                    QAccessible::queryAccessibleInterface(const_cast<QWidget *>(&widget))) {
                // The accessible interface is asked separately because it can expose a value that
                // the widget's own properties above don't show.
                for (const auto role :
                     {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
                    texts.push_back(access->text(role));
                }
            }
        };
        add(root);
        // Takes in hidden descendants at any depth. Empty and repeated texts stay in the list.
        for (const QWidget *child : root.findChildren<QWidget *>()) {
            add(*child);
        }
        return texts;
    }

    // Set while the fixture is being constructed, so the data folder is already redirected when
    // makeApp() runs.
    persistence::testing::ScopedEnvironment environment{
        {"XDG_DATA_HOME", (folder / "Data home").string()}};
    std::shared_ptr<CapturedDiagnostics> diagnostics = std::make_shared<CapturedDiagnostics>();
    // Declared last and therefore destroyed first among these members, ahead of the diagnostics
    // and the environment.
    std::shared_ptr<AppModel> app;
};

} // namespace zorva::ui::testing
