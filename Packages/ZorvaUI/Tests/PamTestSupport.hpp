#pragma once

// Private PAM configurations for the lock screen's tests: a folder holding one service file,
// read through pam_start_confdir by the login check program the build makes, and a password
// checker that pam_exec runs, which notes the process that started it.

#include "TemporaryDirectory.hpp"
#include "TestPaths.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zorva::ui::testing {

inline const std::string rightPassword = "right horse battery";
inline const std::filesystem::path checkProgram = testsupport::buildPath(ZORVA_LOGIN_CHECK);

// The process that started the checker: its id and its program.
struct CheckerParent {
    pid_t pid = 0;
    std::filesystem::path program;
};

// Neither running nor waiting to be reaped.
inline bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class PamConfig {
public:
    // `rules` is the service file; "$CHECK" in it stands for the checker's path.
    explicit PamConfig(std::string rules) {
        const std::filesystem::path checker = m_folder.path() / "check-password";
        {
            std::ofstream out(checker);
            // pam_exec writes the password and a NUL to standard input.
            out << "#!/bin/sh\nprintf '%s\\n' \"$PPID\" \"$(readlink /proc/$PPID/exe)\" > '"
                << parentNote().string() << ".new'\nmv '" << parentNote().string() << ".new' '"
                << parentNote().string() << "'\npw=$(tr -d '\\000')\n[ \"$pw\" = '" << rightPassword
                << "' ]\n";
        }
        std::filesystem::permissions(checker, std::filesystem::perms::owner_all);
        for (std::size_t at = rules.find("$CHECK"); at != std::string::npos;
             at = rules.find("$CHECK")) {
            rules.replace(at, 6, checker.string());
        }
        std::ofstream(m_folder.path() / "zorva") << rules;
    }

    [[nodiscard]] PamService service() const { return {"zorva", m_folder.path(), checkProgram}; }

    // Once the checker has run.
    [[nodiscard]] std::optional<CheckerParent> checkerParent() const {
        std::ifstream in(parentNote());
        CheckerParent parent;
        std::string program;
        if (!(in >> parent.pid) || !in.ignore() || !std::getline(in, program)) {
            return std::nullopt;
        }
        parent.program = program;
        return parent;
    }

private:
    [[nodiscard]] std::filesystem::path parentNote() const { return m_folder.path() / "parent"; }

    persistence::testing::TemporaryDirectory m_folder;
};

inline const std::string permitRules = "auth required pam_permit.so\n"
                                       "account required pam_permit.so\n";
// The checker's verdict decides, as a distribution's common-auth lets pam_unix decide.
inline const std::string checkRule =
    "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok $CHECK\n"
    "auth requisite pam_deny.so\n"
    "auth required pam_permit.so\n";
inline const std::string checkedRules = checkRule + "account required pam_permit.so\n";
inline const std::string denyRules = "auth required pam_deny.so\n"
                                     "account required pam_permit.so\n";
// A refusal that PAM holds back for `delay` microseconds.
inline std::string delayedDenyRules(long delay) {
    return "auth optional pam_faildelay.so delay=" + std::to_string(delay) + "\n" + checkedRules;
}
inline const std::string missingModuleRules = "auth required pam_zorva_not_there.so\n"
                                              "account required pam_permit.so\n";

} // namespace zorva::ui::testing
