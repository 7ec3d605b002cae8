// How the settings page embeds its rows, follows the colour and saves its interface state.
#include "UtilityPanels/ToolSettings/ToolSettingsViewController.hpp"

#include "Brushes/DrawingSettings.hpp"
#include "UtilityPanels/ToolSettings/SettingViewController.hpp"
#include "desktop/base/NSCoderAdditions.hpp"
#include "desktop/dialogs/NSColorPanel.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/Timer.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

namespace velmora {

namespace {

using Setting = SettingViewController::Setting;

// Builds the Tool Settings page: a colour well above five labelled containers, each filled through
// an embed segue with a SettingViewController. prepare looks up the row's setting in the segues
// table by identifier. The chosen colour goes to the shared drawing settings. The interface state
// is saved at most once a quarter second while the well changes, when the view disappears and when
// the app quits. Restoring on appearance reapplies the colour, and reopens the colour panel at its
// saved frame if it was visible when saved. A static weak pointer records the loaded page, so the
// colour panel can be brought to the front through its well.
constexpr std::pair<const char*, Setting> segues[] = {
    {"BrushSize", Setting::size},
    {"BrushHardness", Setting::hardness},
    {"BrushOpacity", Setting::opacity},
    {"BrushSpacing", Setting::spacing},
    {"BrushStabilization", Setting::stabilization},
};

} // namespace

ToolSettingsViewController::ToolSettingsViewController() {
    setIdentifier(defaultIdentifier);
    // Each identifier is also the object name loadView gives the matching container.
    for (const auto& [identifier, setting] : segues) {
        addSegue(
            identifier, SegueKind::embed, [] { return std::make_shared<SettingViewController>(); },
            identifier);
    }
}

NSColorRef ToolSettingsViewController::color() const {
    return DrawingSettings::shared().color;
}

void ToolSettingsViewController::setColor(NSColorRef color) {
    // A null colour leaves both the shared settings and the well as they were.
    if (!color) {
        return;
    }
    DrawingSettings::shared().color = color;
    if (colorWell) {
        colorWell->setColor(std::move(color));
    }
}

void ToolSettingsViewController::loadView() {
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(8, 8, 8, 8);
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(new QLabel(QStringLiteral("Color"), view));
    colorWell = new NSColorWell(view);
    colorRow->addWidget(colorWell);
    colorRow->addStretch();
    column->addLayout(colorRow);
    // The titles are paired with the segues table by index, so the two lists must stay in the same
    // order.
    const char* titles[] = {"Size", "Hardness", "Opacity", "Spacing", "Stabilization"};
    for (std::size_t i = 0; i < std::size(segues); ++i) {
        column->addWidget(new QLabel(QString::fromUtf8(titles[i]), view));
        auto* container = new QWidget(view);
        container->setObjectName(QString::fromUtf8(segues[i].first));
        column->addWidget(container);
    }
    column->addStretch();
    setView(view);
}

void ToolSettingsViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    // Records this page as the loaded one for orderFrontColorPanel; a page loaded later replaces
    // it.
    loaded() = weakAs<ToolSettingsViewController>();
    colorWell->setColor(color());
    colorWell->onColorChanged =
        [weak = weakAs<ToolSettingsViewController>()](const NSColorRef& chosen) {
            if (std::shared_ptr<ToolSettingsViewController> self = weak.lock()) {
                self->setColor(chosen);
                self->writeChosenColorSoon();
            }
        };
    // Panels are not hidden at quit: colour and saved brushes are kept then too.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, view(),
                     [weak = weakAs<ToolSettingsViewController>()] {
                         if (std::shared_ptr<ToolSettingsViewController> self = weak.lock()) {
                             self->saveUIState();
                         }
                     });
}

void ToolSettingsViewController::writeChosenColorSoon() {
    // A drag through the colour panel chooses many colours a second: the last
    // of each short while is written, not every one.
    if (colorWrite_ && colorWrite_->isValid()) {
        return;
    }
    colorWrite_ = Timer::scheduledTimer(
        Timer::Interval(0.25), false, [weak = weakAs<ToolSettingsViewController>()](Timer&) {
            if (std::shared_ptr<ToolSettingsViewController> self = weak.lock()) {
                self->saveUIState();
            }
        });
}

void ToolSettingsViewController::viewWillAppear() {
    NSViewController::viewWillAppear();
    restoreUIState();
}

void ToolSettingsViewController::viewDidDisappear() {
    NSViewController::viewDidDisappear();
    saveUIState();
}

void ToolSettingsViewController::prepare(NSStoryboardSegue& segue, NSObject*) {
    auto row = std::dynamic_pointer_cast<SettingViewController>(segue.destinationController);
    if (!row) {
        fatalError("A setting segue must lead to a setting row");
    }
    for (const auto& [identifier, setting] : segues) {
        if (segue.identifier == identifier) {
            row->setting = setting;
            return;
        }
    }
    // An identifier missing from the table ends the program.
    fatalError("");
}

void ToolSettingsViewController::setRepresentedObject(std::shared_ptr<NSObject> object) {
    NSViewController::setRepresentedObject(object);
    // Passed on to every embedded row, so the rows share the page's represented object.
    for (const std::shared_ptr<NSViewController>& child : childViewControllers()) {
        child->setRepresentedObject(object);
    }
}

void ToolSettingsViewController::encodeUIState(KeyedArchiver& archiver) {
    // Encoding also saves the shared drawing settings, so each save of the interface state stores
    // the brushes too.
    DrawingSettings::shared().save();
    encodeColor(archiver, *color(), "color");
    // A closed colour panel is not reopened at the next launch.
    if (NSColorPanel::sharedColorPanelExists() && NSColorPanel::sharedColorPanel().isVisible()) {
        encodeRect(archiver, NSColorPanel::sharedColorPanel().frame(), "color panel frame");
    }
}

void ToolSettingsViewController::decodeUIState(KeyedUnarchiver& unarchiver) {
    // The colour first: the colour panel opened below shows the well's.
    NSColorRef stored = decodeColor(unarchiver, "color");
    setColor(stored ? stored : DrawingSettings::defaultColor());
    if (unarchiver.containsValue("color panel frame")) {
        if (std::optional<CGRect> frame = decodeRect(unarchiver, "color panel frame")) {
            if (!colorWell) {
                fatalError("The colour well is not connected");
            }
            // Placed before it shows, so the window manager keeps the frame where it was.
            NSColorPanel::sharedColorPanel().setFrame(*frame, true);
            colorWell->activate(false);
        }
    }
}

void ToolSettingsViewController::orderFrontColorPanel() {
    // When a loaded page has its well, activating the well opens the panel linked to that well.
    // Otherwise the panel is only given the shared colour and brought to the front.
    if (const auto shown = loaded().lock(); shown && shown->colorWell) {
        shown->colorWell->activate(false);
        return;
    }
    NSColorPanel::sharedColorPanel().setColor(DrawingSettings::shared().color);
    NSColorPanel::sharedColorPanel().orderFront();
}

std::weak_ptr<ToolSettingsViewController>& ToolSettingsViewController::loaded() {
    static std::weak_ptr<ToolSettingsViewController> controller;
    return controller;
}

} // namespace velmora
