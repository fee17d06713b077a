#pragma once

#include "ZorvaUI/Lab/SettingsLab/AboutVersion.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <QString>

#include <vector>

namespace zorva::ui {

// The application's version, privacy summary, acknowledgements and trademark notice. Reads and
// writes nothing; its only action opens a library's project page.
class AboutView final : public LabPage {
    Q_OBJECT

public:
    // An open-source library this build stands on, identified by its name.
    struct Acknowledgement {
        QString name;
        QString license;
        QString url;
        // What it does for the application, shown to the user.
        QString role;
    };

    // The libraries of this build, in the page's order.
    [[nodiscard]] static std::vector<Acknowledgement> buildAcknowledgements();

    explicit AboutView(QWidget *parent = nullptr);
    AboutView(AboutVersion version, std::vector<Acknowledgement> acknowledgements,
              QWidget *parent = nullptr);

    [[nodiscard]] const std::vector<Acknowledgement> &acknowledgements() const noexcept {
        return m_acknowledgements;
    }

private:
    QWidget *header(const AboutVersion &version);
    QWidget *section(const QString &title, const std::vector<QWidget *> &content);
    QWidget *bullet(const QString &symbol, const QString &title, const QString &text);
    QWidget *acknowledgementRow(const Acknowledgement &entry);

    std::vector<Acknowledgement> m_acknowledgements;
};

} // namespace zorva::ui
