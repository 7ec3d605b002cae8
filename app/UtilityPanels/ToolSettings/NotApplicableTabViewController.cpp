// How the Tool Settings panel's pages are laid out and cross-faded as the tool changes.
#include "UtilityPanels/ToolSettings/NotApplicableTabViewController.hpp"

#include "Brushes/DrawingSettings.hpp"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace velmora {

// Shows one of two stacked pages: page 0 is a centred label for tools without settings, and page 1
// is the settings controller's view, added as a child once the view loads. After loading, the
// controller subscribes to the shared drawing settings and picks the page for the current tool
// without animation. Each later tool change picks again and fades the new page in from transparent
// over animationMilliseconds.
NotApplicableTabViewController::NotApplicableTabViewController(
    std::shared_ptr<NSViewController> settings)
    : settings_(std::move(settings)) {}

void NotApplicableTabViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    tabView = new QStackedWidget(view);
    auto* notApplicable = new QLabel(QStringLiteral("The current tool has no settings."));
    notApplicable->setAlignment(Qt::AlignCenter);
    notApplicable->setWordWrap(true);
    tabView->addWidget(notApplicable);
    layout->addWidget(tabView);
    setView(view);
}

void NotApplicableTabViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    addChildViewController(settings_);
    tabView->addWidget(settings_->view());
    DrawingSettings& settings = DrawingSettings::shared();
    settings.delegates += sharedAs<NotApplicableTabViewController>();
    selectTab(hasDrawingSettings(settings.currentTool()) ? 1 : 0, false);
}

void NotApplicableTabViewController::selectTab(int index, bool animated) {
    // Selecting the page already shown does nothing, so changing between two tools of the same
    // kind starts no fade.
    if (!tabView || index == tabView->currentIndex()) {
        return;
    }
    tabView->setCurrentIndex(index);
    QWidget* page = tabView->currentWidget();
    if (!animated || !page) {
        return;
    }
    // The effect is parented to the page and the animation to the effect, so when the finished
    // handler replaces the effect with none, Qt deletes the effect and the animation with it.
    auto* fade = new QGraphicsOpacityEffect(page);
    fade->setOpacity(0);
    page->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", fade);
    animation->setDuration(animationMilliseconds);
    animation->setEndValue(1.0);
    // The effect goes with the fade: a page in view is drawn without one.
    QObject::connect(animation, &QPropertyAnimation::finished, page,
                     [page] { page->setGraphicsEffect(nullptr); });
    animation->start();
}

void NotApplicableTabViewController::drawingSettingsDidUpdateActiveTool(DrawingSettings&,
                                                                        DrawingTool tool) {
    selectTab(hasDrawingSettings(tool) ? 1 : 0, true);
}

} // namespace velmora
