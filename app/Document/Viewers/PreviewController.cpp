// How a preview canvas is drawn under the display transform each frame.
#include "Document/Viewers/PreviewController.hpp"

namespace velmora {

// The initializers run in the order the header declares the members, so drawable_ reads
// renderer->settings() before renderer_ takes the pointer by move. The drawable is sized once,
// from the canvas size at this point.
PreviewController::PreviewController(std::shared_ptr<Renderer> renderer,
                                     std::shared_ptr<DisplayViewModel> displayViewModel,
                                     const std::shared_ptr<PreviewCanvas>& canvas)
    : drawable_(renderer->settings(), std::move(displayViewModel), canvas->size()), canvas_(canvas),
      renderer_(std::move(renderer)) {}

// The constructor is private, so std::make_shared cannot reach it and the object is built with
// new. The renderer is given a pointer to it, cast to RendererDrawable, so each frame's drawing
// reaches render below.
std::shared_ptr<PreviewController>
PreviewController::make(std::shared_ptr<Renderer> renderer,
                        std::shared_ptr<DisplayViewModel> displayViewModel,
                        const std::shared_ptr<PreviewCanvas>& canvas) {
    std::shared_ptr<PreviewController> controller(
        new PreviewController(std::move(renderer), std::move(displayViewModel), canvas));
    // The renderer holds it weakly: the view controller is its owner.
    controller->renderer_->drawables.emplace_back(
        std::static_pointer_cast<RendererDrawable>(controller));
    return controller;
}

void PreviewController::render(MTLViewport viewport,
                               const MTLRenderPassDescriptor& renderPassDescriptor,
                               const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // The canvas is locked again each frame, so a canvas released since the last frame gives a
    // null texture.
    const auto shown = canvas_.lock();
    drawable_.render(shown ? shown->texture() : nullptr, viewport, renderPassDescriptor,
                     *commandBuffer);
}

} // namespace velmora
