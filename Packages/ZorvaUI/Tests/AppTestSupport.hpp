/*
 * Runs the application's boot against a folder of its own and hands back either the model or the
 * exception it ended with, so a failed boot can be checked as easily as a good one. The fixture
 * points the data folder there before the test body runs; boot then goes through awaitBoot, which
 * catches what the future throws, and booted turns that into a test failure. Stored credentials
 * are cleared after each test.
 */
#pragma once

// Booting the application model in tests: a private application-support folder (a path with a
// space and non-ASCII letters) as $XDG_DATA_HOME, and a wait for the boot with the event loop
// running.

#include "LibraryTestSupport.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"

#include <QFuture>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace zorva::ui::testing {

// The model, or what the boot threw.
struct BootOutcome {
    // Stays null when failure is set, because the assignment from the future never happened.
    std::shared_ptr<AppModel> model;
    std::exception_ptr failure;

    // Rethrows so that the catch clause does the type matching, which lets a base class match as
    // well. A successful boot and a failure of another type both give an empty result.
    template <class E>
    [[nodiscard]] std::optional<E> error() const {
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

inline BootOutcome awaitBoot(QFuture<std::shared_ptr<AppModel>> future) {
    BootOutcome outcome;
    try {
        outcome.model = await(std::move(future));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

class AppFolder : public ::testing::Test {
public:
    void SetUp() override {
        std::filesystem::create_directories(support);
        ::setenv("XDG_DATA_HOME", support.c_str(), 1);
    }
    void TearDown() override {
        try {
            core::KeychainCredentialStore(
                std::string(core::KeychainCredentialStore::applicationService))
                .removeAll();
        } catch (...) {
            // No keyring in this session.
        }
    }

    BootOutcome boot(const LaunchOptions &options = {}, BootstrapSeams seams = {}) {
        return awaitBoot(bootstrap(options, std::move(seams)));
    }
    // A boot that must succeed.
    std::shared_ptr<AppModel> booted(const LaunchOptions &options = {}, BootstrapSeams seams = {}) {
        auto outcome = boot(options, std::move(seams));
        if (outcome.failure) {
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const std::exception &e) {
                // This does not end the test, so the caller receives a null model and has to check
                // it before use.
                ADD_FAILURE() << "boot failed: " << e.what();
            }
        }
        return outcome.model;
    }

    [[nodiscard]] std::filesystem::path data() const { return support / "TEVK Zorva" / "Data"; }
    [[nodiscard]] std::filesystem::path database() const { return data() / "zorva.sqlite"; }
    [[nodiscard]] std::filesystem::path models() const { return support / "TEVK Zorva" / "Models"; }

    persistence::testing::TemporaryDirectory root;
    // Must stay declared after root, whose path it is built from: members are initialised in the
    // order of their declaration.
    const std::filesystem::path support = root.path() / "Dätä hôme";
};

} // namespace zorva::ui::testing
