/*
 * Collects the text of Qt's messages by installing a process-wide handler for an object's lifetime
 * and passing each message on to the handler it replaced. The state is static because Qt takes a
 * plain function pointer, so lines from an earlier object remain.
 */
#pragma once

// Qt's messages captured in a test.

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace zorva::ui::testing {

// Every Qt message while it lives.
class CapturedMessages {
public:
    CapturedMessages() { s_previous = qInstallMessageHandler(&CapturedMessages::handle); }
    ~CapturedMessages() { qInstallMessageHandler(s_previous); }
    CapturedMessages(const CapturedMessages &) = delete;
    CapturedMessages &operator=(const CapturedMessages &) = delete;

    [[nodiscard]] static std::vector<std::string> lines() {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text) {
        {
            std::lock_guard lock(s_mutex);
            s_lines.push_back(text.toStdString());
        }
        // Called after the lock is released, so a previous handler may itself call lines().
        if (s_previous != nullptr) {
            s_previous(type, context, text);
        }
    }
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace zorva::ui::testing
