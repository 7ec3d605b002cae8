// How every tool turns a sideways swipe into undo or redo and hands scrolling on.
#include "ToolResponders/CommonToolResponder.hpp"

#include "desktop/documents/NSDocument.hpp"
#include "foundation/FatalError.hpp"

#include <exception>

namespace velmora {

std::shared_ptr<NSCursor> CommonToolResponder::cursor() const {
    return NSCursor::arrowCursor();
}

void CommonToolResponder::swipe(const NSEvent& event) {
    if (event.deltaX() == 0) {
        return;
    }
    // The delegate owns its responders, so it outlives them.
    const auto delegate = commonToolDelegate();
    precondition(delegate != nullptr, "A tool responder swiped without its delegate");
    const auto undoManager = delegate->undoManager();
    if (undoManager == nullptr) {
        return;
    }
    try {
        if (event.deltaX() > 0) {
            undoManager->redo();
        } else {
            undoManager->undo();
        }
    } catch (const std::exception& error) {
        // The step changed nothing and left the history, as from the Edit menu.
        NSDocument::presentErrorModally(error);
    }
}

void CommonToolResponder::scrollWheel(const NSEvent& event, CGPoint) {
    if (scrollHandler_) {
        scrollHandler_(event);
    }
}

} // namespace velmora
