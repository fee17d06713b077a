#pragma once

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

class QPushButton;
class QToolButton;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// The modal view over one or more exported files: keep a copy ("Save…", Ctrl+S), hand them on
// ("Share": an application chooser or mail), or close ("Done", the default). 460 wide, presented
// in a sheet by the caller. When it disappears it sweeps its own export folders and those no
// live export holds.
class ShareSheet final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 460;

    // Only the local file URLs of `items` are used, in order.
    explicit ShareSheet(const QVariantList &items, QWidget *parent = nullptr);

    [[nodiscard]] const QList<QUrl> &urls() const noexcept { return m_urls; }
    // The outcome of the last save.
    [[nodiscard]] const std::optional<QString> &message() const noexcept { return m_message; }
    // The panel of the running save, null when none is open.
    [[nodiscard]] QFileDialog *panel() const noexcept { return m_panel; }

    // "Save…": a save panel for one file, else a folder chooser ("Save Here"); the copies are
    // made once the panel is accepted.
    void save();
    // The copies into what the panel chose.
    void saveFile(const std::filesystem::path &target);
    void saveInto(const std::filesystem::path &folder);

Q_SIGNALS:
    void messageChanged();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void setMessage(QString message);
    // Sweeps once, at the first time the sheet goes away.
    void sweepOnce();

    QList<QUrl> m_urls;
    std::optional<QString> m_message;
    design::ZorvaText *m_messageText;
    QPointer<QFileDialog> m_panel;
    bool m_swept = false;
};

} // namespace zorva::ui
