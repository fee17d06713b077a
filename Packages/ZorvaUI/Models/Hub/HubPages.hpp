#pragma once

#include <QWidget>

namespace zorva::ui {

// The Hugging Face browser page of the Models tab, under its navigation title.
class HubBrowserScreen final : public QWidget {
    Q_OBJECT

public:
    explicit HubBrowserScreen(QWidget *parent = nullptr);
    [[nodiscard]] static QString navigationTitle();
};

} // namespace zorva::ui
