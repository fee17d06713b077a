#pragma once

#include <QWidget>

namespace zorva::ui {

class AppModel;

// The page of the user's imported documents that agents may search: for now its frame.
class KnowledgeScreen final : public QWidget {
    Q_OBJECT

public:
    explicit KnowledgeScreen(AppModel &app, QWidget *parent = nullptr);

    [[nodiscard]] static QString navigationTitle() { return QStringLiteral("Knowledge"); }
};

} // namespace zorva::ui
