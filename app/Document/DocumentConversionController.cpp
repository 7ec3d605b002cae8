// How the conversion panel runs modally for a file and takes the answer its buttons give.
#include "Document/DocumentConversionController.hpp"

#include "desktop/application/NSApplication.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/FatalError.hpp"

#include <QTimer>

namespace velmora {

std::shared_ptr<DocumentConversionController> DocumentConversionController::make() {
    auto controller = std::make_shared<DocumentConversionController>();
    // The window is built lazily by the loader, as a 420 by 160 titled panel whose content is the
    // conversion view controller that `runModal` later looks up.
    controller->setWindowLoader([] {
        auto window =
            std::make_shared<NSWindow>(CGRect{{0, 0}, {420, 160}}, NSWindowStyleMask::titled);
        window->setTitle(panelTitle);
        window->setContentViewController(std::make_shared<DocumentConversionViewController>());
        return window;
    });
    return controller;
}

std::function<void(DocumentConversionViewController&)>&
DocumentConversionController::testResponder() {
    // A single function-local responder is shared by every controller. It is empty unless a test
    // sets it, so normal runs wait for the person.
    static std::function<void(DocumentConversionViewController&)> responder;
    return responder;
}

void DocumentConversionController::setUserResponse(ConversionControllerResponse response) {
    // The answer is stored before the window closes. `windowWillClose` then sees an answer and
    // does not overwrite it with keep.
    userResponse_ = response;
    if (const auto shown = window()) {
        shown->close();
    }
    NSApplication::shared().stopModal();
}

void DocumentConversionController::windowWillClose(NSWindow&) {
    // The buttons answer before they close the panel.
    if (!running_ || userResponse_) {
        return;
    }
    userResponse_ = ConversionControllerResponse::keep;
    NSApplication::shared().stopModal();
}

ConversionControllerResponse DocumentConversionController::runModal(const URL& url) {
    const auto content =
        std::dynamic_pointer_cast<DocumentConversionViewController>(contentViewController());
    if (!content) {
        fatalError("The conversion panel has no conversion view controller");
    }
    content->delegate = sharedAs<DocumentConversionController>();
    docURL_ = url;
    // The previous answer is cleared, so each run needs a fresh one; the title is filled before
    // the window shows.
    userResponse_.reset();
    content->viewWillAppear();
    if (const auto& responder = testResponder()) {
        // A zero-delay timer fires from inside the modal event loop, after `runModal` has started.
        // The weak pointer skips the call if the panel is gone by then.
        QTimer::singleShot(0, [responder, weak = std::weak_ptr(content)] {
            if (const auto panel = weak.lock()) {
                responder(*panel);
            }
        });
    }
    const auto shown = window();
    shown->setDelegate(std::weak_ptr<NSWindowDelegate>(sharedAs<DocumentConversionController>()));
    shown->center();
    // `running_` brackets the modal run so that `windowWillClose` knows whether a close is a
    // dismissal.
    running_ = true;
    NSApplication::shared().runModal(shown);
    running_ = false;
    if (!userResponse_) {
        fatalError("The conversion panel ended without an answer");
    }
    return *userResponse_;
}

} // namespace velmora
