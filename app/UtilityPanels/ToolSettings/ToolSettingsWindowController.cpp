// How the Tool Settings panel's window title follows the current tool.
#include "UtilityPanels/ToolSettings/ToolSettingsWindowController.hpp"

#include "Brushes/DrawingSettings.hpp"
#include "desktop/windows/NSWindow.hpp"

namespace velmora {

std::string ToolSettingsWindowController::titleForTool(DrawingTool tool) {
    return std::string(name(tool)) + " Tool Settings";
}

void ToolSettingsWindowController::windowDidLoad() {
    UtilityWindowController::windowDidLoad();
    // Registers this controller as a delegate of the shared drawing settings, so that each change
    // of tool reaches drawingSettingsDidUpdateActiveTool below.
    DrawingSettings::shared().delegates += sharedAs<ToolSettingsWindowController>();
}

void ToolSettingsWindowController::drawingSettingsDidUpdateActiveTool(DrawingSettings&,
                                                                      DrawingTool tool) {
    // Before the window exists there is nothing to retitle, so the update is skipped.
    if (std::shared_ptr<NSWindow> shown = window()) {
        shown->setTitle(titleForTool(tool));
    }
}

} // namespace velmora
