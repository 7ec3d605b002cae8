// The window controller of the Brush Presets panel, a utility panel with nothing of its own.
#pragma once

#include "UtilityPanels/UtilityWindowController.hpp"

namespace velmora {

// The Brush Presets panel's window.
class ToolsPresetsWindowController : public UtilityWindowController {
public:
    using UtilityWindowController::UtilityWindowController;
};

} // namespace velmora
