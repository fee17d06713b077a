#pragma once

#include <QWidget>

#include <string>

namespace zorva::ui {

// The page of one Hub repository, titled by the repository's last path piece.
class HubRepositoryScreen final : public QWidget {
    Q_OBJECT

public:
    explicit HubRepositoryScreen(std::string repo, QWidget *parent = nullptr);
    // The last non-empty piece of `repo` split at "/", else `repo` itself.
    [[nodiscard]] static QString navigationTitle(const std::string &repo);
    [[nodiscard]] const std::string &repo() const noexcept { return m_repo; }

private:
    std::string m_repo;
};

} // namespace zorva::ui
