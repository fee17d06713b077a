#pragma once

#include <QWidget>

namespace zorva::ui {

// The projects list, presented as a sheet by the conversation list. Only its frame so far.
class ProjectsScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ProjectsScreen(QWidget *parent = nullptr);
};

} // namespace zorva::ui
