#pragma once

// Real files for the tests of shared files: a private folder and hand-written PDFs; the engine's
// calls on threads of their own, and waits driven by the file access's change signal.

#include "ZorvaUI/Agents/AgentFileAccess.hpp"

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorva::ui::testing {

namespace fs = std::filesystem;

// The promises of onEngineThread, held by the GUI thread until their threads are done with
// them, so that the GUI thread, which reads the results, is the one that lets them go: the race
// detector cannot see the count of holders inside Qt.
struct HeldPromise {
    std::shared_ptr<void> promise;
    std::shared_ptr<std::atomic<bool>> released;
};
inline std::vector<HeldPromise> &heldPromises() {
    static std::vector<HeldPromise> held;
    return held;
}

// Runs `call` on a thread of its own, as the engine does; its future finishes when the call
// returns, so that the GUI thread waits for it with its event loop running (testing::await)
// rather than blocking the steps the call waits for. GUI thread.
template <class F>
auto onEngineThread(F call) -> QFuture<decltype(call())> {
    using T = decltype(call());
    std::erase_if(heldPromises(), [](const HeldPromise &held) {
        return held.released->load(std::memory_order_acquire);
    });
    auto promise = std::make_shared<QPromise<T>>();
    auto released = std::make_shared<std::atomic<bool>>(false);
    heldPromises().push_back({promise, released});
    promise->start();
    QFuture<T> future = promise->future();
    std::thread([promise = promise.get(), released, call = std::move(call)]() mutable {
        try {
            promise->addResult(call());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
        released->store(true, std::memory_order_release);
    }).detach();
    return future;
}

// Runs the event loop until `future` has finished; false when the guard ran out first.
template <class T>
bool finishedInTime(const QFuture<T> &future) {
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        loop.exec();
    }
    return future.isFinished();
}

// Runs the event loop until `done` holds, looked at on each change of `access`; false when the
// guard ran out first (a broken test then fails instead of hanging).
inline bool untilAccessChanges(AgentFileAccess &access, const std::function<bool()> &done) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QObject::connect(&access, &AgentFileAccess::changed, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// A private folder of real files for one test.
class FileFolder {
public:
    FileFolder() {
        std::string pattern = (fs::temp_directory_path() / "zorva-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~FileFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    FileFolder(const FileFolder &) = delete;
    FileFolder &operator=(const FileFolder &) = delete;

    [[nodiscard]] const fs::path &path() const { return m_path; }
    fs::path write(const std::string &name, std::string_view bytes) const {
        const auto file = m_path / name;
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    [[nodiscard]] std::string contents(const std::string &name) const {
        std::ifstream in(m_path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    fs::path m_path;
};

// A PDF with one page per text, written out by hand (an empty text: a page with no text).
inline std::string pdf(const std::vector<std::string> &pages) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto &text : pages) {
        const auto page = objects.size() + 1;
        const std::string stream =
            text.empty() ? "" : "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(page + 1) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                          "\nendstream");
    }
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const auto xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace zorva::ui::testing
