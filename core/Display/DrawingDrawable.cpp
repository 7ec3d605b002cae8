/*
 * Draws the canvas texture through the display view model's current transform, using a render
 * pipeline built once from the shared canvas shader functions. The constructor registers those
 * functions, builds the pipeline, and stops the program if either step fails. For each frame,
 * render reads the transform, picks a reduced copy of the texture from the mip chain when the
 * canvas is shown small, and encodes one pass of six vertices. prepareLevels runs the same level
 * choice ahead of time, so a later render finds that level already made.
 */
#include "Display/DrawingDrawable.hpp"

#include "Extensions/CGAffineTransformExtensions.hpp"
#include "MetalExtensions/MTLCommandBufferExtensions.hpp"
#include "MetalExtensions/ShaderValueConversions.hpp"
#include "foundation/CheckedMath.hpp"
#include "foundation/FatalError.hpp"
#include "gpu/MTLDevice.hpp"
#include "gpu/MTLError.hpp"
#include "gpu/SIMD.hpp"

#include <string>

namespace velmora {

DrawingDrawable::DrawingDrawable(Renderer::Settings settings,
                                 std::shared_ptr<DisplayViewModel> displayViewModel,
                                 MTLSize resolution)
    : settings_(std::move(settings)), displayViewModel_(std::move(displayViewModel)),
      resolution_(resolution), levels_(settings_.device) {
    precondition(settings_.device != nullptr && displayViewModel_ != nullptr,
                 "DrawingDrawable without a device or a display view model");
    // This registers the names "vertexFunc" and "fragmentFunc" used below with the shared kernel
    // library. A call_once guard makes later constructions skip it.
    registerCanvasShaders();
    const auto library = settings_.device->newDefaultLibrary();
    if (library == nullptr) {
        fatalError("No default shader library");
    }
    MTLRenderPipelineDescriptor descriptor;
    descriptor.label = "DrawingDrawable pipeline";
    descriptor.colorAttachments[0].pixelFormat = settings_.colorPixelFormat;
    descriptor.vertexFunction = library->newFunction("vertexFunc");
    descriptor.fragmentFunction = library->newFunction("fragmentFunc");
    // Failure can arrive in two ways, as a thrown MTLError or as a null state, and both end the
    // program.
    try {
        renderPipelineState_ = settings_.device->newRenderPipelineState(descriptor);
    } catch (const MTLError& error) {
        fatalError(std::string("Cannot make the canvas pipeline: ") + error.what());
    }
    if (renderPipelineState_ == nullptr) {
        fatalError("Cannot make the canvas pipeline");
    }
}

// Texture coordinate is position divided by size. For an 800×600 canvas, corner (800, 600) maps to
// (1, 1), and the triangles (w,h),(0,h),(0,0) and (w,h),(0,0),(w,0) cover the rectangle.
std::array<Vertex, 6> DrawingDrawable::quad(const MTLSize& resolution) {
    const float w = static_cast<float>(resolution.width);
    const float h = static_cast<float>(resolution.height);
    return {{
        {{w, h}, {1, 1}},
        {{0, h}, {0, 1}},
        {{0, 0}, {0, 0}},
        {{w, h}, {1, 1}},
        {{0, 0}, {0, 0}},
        {{w, 0}, {1, 0}},
    }};
}

void DrawingDrawable::prepareLevels(const std::shared_ptr<MTLTexture>& texture,
                                    MTLCommandBuffer& commandBuffer) {
    // The inverse of the horizontal scale is canvas pixels per drawable pixel. This is the same
    // ratio render computes when textureLevel is 0, so both ask for the same level.
    const CGFloat scale = scaling(displayViewModel_->transform()).dx;
    if (const int level = CanvasMipChain::levelFor(1.0 / scale); level > 0) {
        levels_.encodeLevel(texture, level, commandBuffer);
    }
}

void DrawingDrawable::render(const std::shared_ptr<MTLTexture>& texture, MTLViewport viewport,
                             const MTLRenderPassDescriptor& renderPassDescriptor,
                             MTLCommandBuffer& commandBuffer, int textureLevel) {
    // The counter is bumped before the empty-pass return, so encoder label numbers count every
    // call.
    drawCounter_ += 1;
    if (texture == nullptr) {
        velmora::render(commandBuffer, renderPassDescriptor, "Empty rendering with no layer",
                        [](MTLRenderCommandEncoder&) {});
        return;
    }
    const auto vertices = quad(resolution_);
    const SIMD2<int32_t> viewportSize{checked::toInteger<int32_t>(std::trunc(viewport.width)),
                                      checked::toInteger<int32_t>(std::trunc(viewport.height))};
    const simd_float3x3 matrix = simdFloat3x3(displayViewModel_->transform());
    const CGFloat scale = scaling(displayViewModel_->transform()).dx;
    // Above 4× zoom this flag makes samplingFor choose nearest sampling, so texels show as sharp
    // squares.
    const uint8_t magnified = scale > 4.0 ? 1 : 0;
    std::shared_ptr<MTLTexture> sampled = texture;
    // The ratio is measured against the texture as given. For example, at scale 0.2 with
    // textureLevel 1 it is 5 / 2 = 2.5. Level 0 samples the texture directly.
    if (const int level = CanvasMipChain::levelFor(1.0 / scale / double(1 << textureLevel));
        level > 0) {
        // If encodeLevel returns nothing, the full texture is sampled instead.
        if (auto reduced = levels_.encodeLevel(texture, level, commandBuffer)) {
            sampled = std::move(reduced);
        }
    }
    velmora::render(commandBuffer, renderPassDescriptor,
                    "Canvas render encoder #" + std::to_string(drawCounter_),
                    [&](MTLRenderCommandEncoder& encoder) {
                        encoder.setViewport(viewport);
                        encoder.setRenderPipelineState(renderPipelineState_);
                        // Indices 0, 1 and 2 match what vertexFunc reads: the vertex element, the
                        // viewport size and the matrix.
                        encoder.setVertexBytes(vertices.data(), sizeof(vertices), 0);
                        encoder.setVertexBytes(&viewportSize, sizeof(viewportSize), 1);
                        encoder.setVertexBytes(&matrix, sizeof(matrix), 2);
                        // Texture slot 1 and fragment bytes slot 0 are where fragmentFunc reads
                        // the texture and the magnified flag.
                        encoder.setFragmentTexture(sampled, 1);
                        encoder.setFragmentBytes(&magnified, sizeof(magnified), 0);
                        encoder.drawPrimitives(MTLPrimitiveType::triangle, 0, 6);
                    });
}

} // namespace velmora
