#pragma once

#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaLocal/Providers/AppleFoundationProvider.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace zorva::design {
class Starfield;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class PageIndicator;

// The first-launch introduction over the whole window: the welcome, privacy and first-model
// pages over a twinkling sky, the page indicator, the primary button and "Skip". It only moves
// forward; every way out finishes onboarding on the model, and "Browse on-device models" shows
// the Models tab first. It reads the system model's availability and changes nothing else.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageCount = 3;
    static constexpr int maximumPageWidth = 620;

    explicit OnboardingView(AppModel &app, QWidget *parent = nullptr);

    // 0 welcome, 1 privacy, 2 first model.
    [[nodiscard]] int page() const { return m_page; }
    [[nodiscard]] QAbstractButton *continueButton() const { return m_continue; }
    [[nodiscard]] QAbstractButton *skipButton() const { return m_skip; }
    // Null except on the first-model page.
    [[nodiscard]] QAbstractButton *localButton() const { return m_local; }
    [[nodiscard]] PageIndicator *indicator() const { return m_indicator; }
    // The system-model line of the first-model page; null elsewhere or when left out.
    [[nodiscard]] design::ZorvaText *systemModelLine() const { return m_systemLine; }
    // The layout of the provider marks; null except on the first-model page.
    [[nodiscard]] design::FlowLayout *providerMarks() const { return m_marks; }
    // The page or the indicator is still moving.
    [[nodiscard]] bool isAnimating() const;
    // The motion of the page change under way, if any.
    [[nodiscard]] std::optional<design::MotionPreset> pageMotion() const {
        return m_pageMotion ? std::optional(m_pageMotion->preset()) : std::nullopt;
    }

    // The system-model line for an availability: absent when the reason is.
    [[nodiscard]] static std::optional<QString>
    systemModelText(local::AppleFoundationAvailability availability);
    [[nodiscard]] static QString providerSummary();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] QWidget *pages();
    [[nodiscard]] QWidget *welcome();
    [[nodiscard]] QWidget *privacy();
    [[nodiscard]] QWidget *firstModel();
    [[nodiscard]] QWidget *point(const QString &symbol, const QString &title, const QString &body);
    void showPage();
    void forward();
    void finish();
    void browseLocal();
    void updateSystemModelLine();

    AppModel &m_app;
    int m_page = 0;
    design::Starfield *m_stars;
    QVBoxLayout *m_pageArea;
    QPointer<QWidget> m_current;
    QPointer<design::MotionAnimation> m_pageMotion;
    PageIndicator *m_indicator;
    QAbstractButton *m_continue;
    QAbstractButton *m_skip;
    QPointer<QAbstractButton> m_local;
    QPointer<QWidget> m_systemSlot;
    QPointer<design::ZorvaText> m_systemLine;
    QPointer<design::FlowLayout> m_marks;
};

} // namespace zorva::ui
