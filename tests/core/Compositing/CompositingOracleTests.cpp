/*
 * Holds the fused compositors, RenderedCanvas and LiveRenderedCanvas, to the exact 8-bit output of
 * StepwiseCompositor. StepwiseCompositor renders each leaf and group into a texture and reads it
 * back as the next background. Random noise layers, filled layers and live strokes are arranged in
 * nested, hidden and blended groups across all six blend modes and several opacities. Each test
 * compares the two outputs byte for byte.
 */
#include "Canvas/FilledLayer.hpp"
#include "Compositing/BlendKernel.hpp"
#include "Compositing/LiveRenderedCanvas.hpp"
#include "CompositingTestSupport.hpp"
#include "Extensions/CIImageExtensions.hpp"
#include "MetalExtensions/MTLCommandBufferExtensions.hpp"
#include "graphics/NSColor.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The compositing done the slow way, one render into a texture per layer and
// group and each result read back as the next background, so that the fused
// compositor can be held to the same bits.
class StepwiseCompositor {
public:
    explicit StepwiseCompositor(MTLSize size) : size_(size) {}

    // `picture` gives a layer's picture; by default its image with its alpha.
    std::shared_ptr<MTLTexture>
    composite(const LayeredCanvas& canvas,
              const std::function<CIImage(const Layer&, const MTLRegion&)>& picture = {}) {
        MetalHelper& helper = *MetalHelper::shared();
        const MTLRegion region{MTLOriginZero, size_};
        auto output = makeTexture("output");
        // Each layer becomes a node of its image, with its own alpha applied unless `picture` is
        // given. A raster layer whose image is empty is left out, while other kinds of layer keep
        // their node.
        const auto tree = canvas.layerTree()->compactMap(
            {},
            [&](const std::shared_ptr<Layer>& layer, const std::vector<std::shared_ptr<Layer>>&)
                -> std::optional<RenderedCanvas::LayerNode> {
                CIImage image =
                    picture ? picture(*layer, region) : layer->applyingAlpha(layer->image(region));
                if (dynamic_cast<RasterLayer*>(layer.get()) && image.isEmpty()) {
                    return std::nullopt;
                }
                return RenderedCanvas::LayerNode{image, layer};
            });
        const auto pruned = RenderedCanvas::prune(tree, nullptr);
        const auto buffer = helper.commandQueue()->commandBuffer();
        // The top level renders into its own texture; nested groups take intermediates from depth
        // 1 down.
        auto root = makeTexture("depth 0");
        renderNode(*pruned, root, buffer, CIImage::empty(), 1);
        // All renders and the final copy into `output` go into one command buffer, which is waited
        // on before the texture is returned.
        blit(*buffer, std::nullopt, [&](MTLBlitCommandEncoder& encoder) {
            helper.encodePaste(root, region, output, MTLOriginZero, encoder);
        });
        buffer->commit();
        buffer->waitUntilCompleted();
        return output;
    }

private:
    std::shared_ptr<MTLTexture> makeTexture(const std::string& label) {
        return MetalHelper::shared()->makeTexture(size_, MTLTextureUsage::shaderReadWrite,
                                                  MTLStorageMode::private_,
                                                  MTLPixelFormat::rgba8Unorm, label);
    }

    // One texture per nesting depth, made on first need and reused by every group at that depth;
    // each group clears it before use.
    std::shared_ptr<MTLTexture> intermediate(size_t depth) {
        while (intermediates_.size() <= depth) {
            intermediates_.push_back(makeTexture("depth " + std::to_string(depth)));
        }
        return intermediates_[depth];
    }

    // A leaf blends its image over `background` with its layer's kernel. A group composites its
    // children onto a clear accumulator in its intermediate, applies its own alpha, then blends
    // over `background`. Either way the result is rendered into `destination` and read back, so
    // each step is rounded to 8 bits before the next one uses it.
    CIImage renderNode(const RenderedCanvas::LayerNodeTree& node,
                       const std::shared_ptr<MTLTexture>& destination,
                       const std::shared_ptr<MTLCommandBuffer>& buffer, const CIImage& background,
                       size_t depth) {
        MetalHelper& helper = *MetalHelper::shared();
        const MTLRegion region{MTLOriginZero, size_};
        const Layer& layer = *node.value.layer;
        const auto& kernel = blendKernel(layer.blendMode());
        std::optional<CIImage> blended;
        if (node.children.empty()) {
            blended = kernel->apply(node.value.image, background);
        } else {
            const auto inter = intermediate(depth);
            helper.fill(inter, *NSColor::clearColor(), region, buffer);
            CIImage acc = canvasFillImage(CIColor::clear());
            for (const auto& child : node.children) {
                acc = renderNode(*child, inter, buffer, acc, depth + 1);
            }
            blended = kernel->apply(layer.applyingAlpha(acc), background);
        }
        helper.render(*blended, destination, MTLOriginZero, region, buffer);
        CIImageOptions options;
        options.colorSpace = ColorManagement::workingColorSpace();
        // Read back in the working colour space and premultiplied again, this becomes the
        // background for the next sibling.
        return CIImage::withTexture(destination, options)->premultiplyingAlpha();
    }

    MTLSize size_;
    std::vector<std::shared_ptr<MTLTexture>> intermediates_;
};

// Odd layers cover the whole 32 x 24 canvas (or one `wholeWidth` wide), the
// others a random part of it.
std::shared_ptr<RasterLayer> noiseLayer(std::mt19937& random, const std::string& name,
                                        BlendMode mode, float opacity, bool whole,
                                        int64_t wholeWidth = 32) {
    // Sides of 4 to 24 and offsets of -6 to 20 let part of a layer hang off any edge of the 32 ×
    // 24 canvas.
    std::uniform_int_distribution<int> byte(0, 255), side(4, 24), place(-6, 20);
    const int64_t w = whole ? wholeWidth : side(random), h = whole ? 24 : side(random);
    auto bitmap = NSBitmapImageRep::makeRGBA8(w, h, ColorManagement::workingNSColorSpace());
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* p = bitmap->row(y) + 4 * x;
            for (int c = 0; c < 4; ++c) {
                p[c] = uint8_t(byte(random));
            }
            // Some fully transparent and some opaque pixels among the rest.
            if (x % 5 == 0) {
                p[3] = y % 2 == 0 ? 0 : 255;
            }
        }
    }
    auto layer = RasterLayer::make(name, *bitmap);
    if (!whole) {
        layer->moveContents(MTLVector(place(random), place(random), 0));
    }
    layer->setBlendMode(mode);
    layer->setOpacity(opacity);
    return layer;
}

// Rows are packed at 4 bytes per texel, so any row padding in the texture stays out of the
// comparison.
std::vector<uint8_t> bytesOf(const std::shared_ptr<MTLTexture>& texture) {
    const auto contents = texture->contents();
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < texture->height(); ++y) {
        out.insert(out.end(), contents.row(y), contents.row(y) + 4 * texture->width());
    }
    return out;
}

TEST(CompositingOracle, FusedTilesGiveTheBitsOfSeparateRenders) {
    const BlendMode modes[] = {BlendMode::sourceOver, BlendMode::multiply,    BlendMode::overlay,
                               BlendMode::linearBurn, BlendMode::linearDodge, BlendMode::eraser};
    const float opacities[] = {1, 1, 0.5f, 0.3f};
    // Layer n gets mode (n + seed) mod 6, opacity 1, 1, 0.5 or 0.3 for n mod 4 = 0..3, and
    // whole-canvas cover when n is odd. For example, seed 1 makes layer 1 overlay, opaque and
    // whole. Braced lists evaluate next() left to right, so the numbering follows the order of the
    // calls.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        int n = 0;
        const auto next = [&] {
            ++n;
            return noiseLayer(random, "l" + std::to_string(n), modes[(n + seed) % 6],
                              opacities[n % 4], n % 2 == 1);
        };
        auto hidden = next();
        // The hidden layer and hidden group still take numbers from next(), so they shift the
        // modes and opacities of the layers after them.
        hidden->setVisible(false);
        auto inner = group("inner", {next(), next(), next()});
        inner->setBlendMode(modes[seed % 6]);
        auto outer = group("outer", {next(), inner, next()});
        outer->setOpacity(seed % 2 == 0 ? 0.6f : 1.0f);
        outer->setBlendMode(modes[(seed + 3) % 6]);
        auto hiddenGroup = group("hidden group", {next()});
        hiddenGroup->setVisible(false);
        const MTLSize size{32, 24, 1};
        auto canvas = canvasOf(size, {next(), hidden, outer, next(), hiddenGroup, next()});

        RenderedCanvas rendered(canvas);
        rendered.asBitmap();
        StepwiseCompositor stepwise(size);
        EXPECT_EQ(bytesOf(rendered.texture()), bytesOf(stepwise.composite(*canvas)))
            << "seed " << seed;
    }
}

// Filled layers of colours some straight 8-bit pixel loads as exactly (blended
// as rows of that pixel) and of colours none does, in every mode and opacity.
TEST(CompositingOracle, FilledLayersGiveTheBitsOfSeparateRenders) {
    const CIColor colours[] = {CIColor::white(),
                               CIColor::clear(),
                               {0.5, 0.5, 0.5, 1},
                               {1, 0, 0, 128.0 / 255.0},
                               {0.2, 0.4, 0.6, 0.7}};
    const BlendMode modes[] = {BlendMode::sourceOver, BlendMode::multiply,    BlendMode::overlay,
                               BlendMode::linearBurn, BlendMode::linearDodge, BlendMode::eraser};
    std::mt19937 random(5);
    for (size_t i = 0; i < std::size(colours); ++i) {
        auto fill = FilledLayer::make("fill", colours[i]);
        fill->setBlendMode(modes[i % std::size(modes)]);
        // The fill takes mode i mod 6, opacity 0.4 for the last colour only, and the noise layer
        // above it uses the same mode.
        fill->setOpacity(i == 4 ? 0.4f : 1.0f);
        const MTLSize size{32, 24, 1};
        auto canvas = canvasOf(size, {noiseLayer(random, "below", BlendMode::sourceOver, 1, false),
                                      fill, noiseLayer(random, "above", modes[i], 1, true)});
        RenderedCanvas rendered(canvas);
        rendered.asBitmap();
        StepwiseCompositor stepwise(size);
        EXPECT_EQ(bytesOf(rendered.texture()), bytesOf(stepwise.composite(*canvas))) << i;
    }
}

// The live stroke over the active layer, painting and erasing, empty in some
// rows and not in others, the layer opaque or not, on a canvas one block wide
// and one wide enough for blocks of fewer rows: blocks under an empty stroke
// read the layer directly, its opacity applied as it is read.
TEST(CompositingOracle, LiveStrokeGivesTheBitsOfSeparateRenders) {
    struct Case {
        BlendMode strokeMode;
        float opacity;
        int64_t width;
    };
    for (const Case& c :
         {Case{BlendMode::sourceOver, 1, 32}, Case{BlendMode::eraser, 1, 32},
          Case{BlendMode::sourceOver, 0.45f, 32}, Case{BlendMode::eraser, 1, 256},
          Case{BlendMode::sourceOver, 0.45f, 256}, Case{BlendMode::eraser, 0.7f, 256}}) {
        const BlendMode strokeMode = c.strokeMode;
        // Seeded afresh in each case, so cases of the same width get the same layers.
        std::mt19937 random(9);
        auto below = noiseLayer(random, "below", BlendMode::sourceOver, 1, true, c.width);
        auto active = noiseLayer(random, "active", BlendMode::multiply, 1, true, c.width);
        active->setOpacity(c.opacity);
        auto above = noiseLayer(random, "above", BlendMode::linearDodge, 1, false);
        const MTLSize size{c.width, 24, 1};
        auto canvas = canvasOf(size, {below, active, above}, active);
        auto strokeTexture = MetalHelper::shared()->makeTexture(
            size, MTLTextureUsage::shaderReadWrite, MTLStorageMode::private_,
            MTLPixelFormat::rgba32Float, "stroke");
        const auto contents = strokeTexture->contents();
        // Only rows 7..11 and columns 3..19 are written, premultiplied, with alpha 0, 1/3, 2/3 or
        // 1 by x mod 4. For example, x = 5 gives alpha 1/3 and colour 0.083, 0.167, 0.25.
        for (int64_t y = 7; y < 12; ++y) {
            auto* row = reinterpret_cast<float*>(contents.row(y));
            for (int64_t x = 3; x < 20; ++x) {
                const float a = float(x % 4) / 3.0f;
                row[4 * x] = 0.25f * a;
                row[4 * x + 1] = 0.5f * a;
                row[4 * x + 2] = 0.75f * a;
                row[4 * x + 3] = a;
            }
        }
        // The stroke is a raster layer over the whole float texture at the origin; its blend mode
        // makes it paint or erase.
        auto stroke = RasterLayer::make("stroke", strokeTexture, MTLOriginZero);
        stroke->setBlendMode(strokeMode);

        LiveRenderedCanvas rendered(canvas, stroke);
        rendered.asBitmap();
        StepwiseCompositor stepwise(size);
        // The expected active layer is the stroke blended onto the layer's own image in the
        // stroke's mode, with the layer's opacity then applied to the result, so the stroke sits
        // under that opacity.
        const auto expected =
            stepwise.composite(*canvas, [&](const Layer& layer, const MTLRegion& region) {
                if (&layer != active.get()) {
                    return layer.applyingAlpha(layer.image(region));
                }
                return layer.applyingAlpha(
                    *blendKernel(strokeMode)->apply(stroke->image(region), layer.image(region)));
            });
        EXPECT_EQ(bytesOf(rendered.texture()), bytesOf(expected))
            << int(strokeMode) << " opacity " << c.opacity << " width " << c.width;
    }
}

// The clear tiles of the stroke texture are remembered between composites: a
// stroke painted, moved or cleared since, whichever way the texture was
// written, is seen by the next one, across several canvas tiles.
TEST(CompositingOracle, StrokeChangedBetweenCompositesIsSeen) {
    std::mt19937 random(11);
    // At 2100 wide the canvas covers several tiles, and each check compares the whole width.
    const MTLSize size{2100, 70, 1};
    MetalHelper& helper = *MetalHelper::shared();
    auto active =
        RasterLayer::make("active", *solidBitmap(size.width, size.height, {40, 90, 200, 160}));
    auto canvas =
        canvasOf(size, {noiseLayer(random, "below", BlendMode::overlay, 1, true), active}, active);
    auto strokeTexture =
        helper.makeTexture(size, MTLTextureUsage::shaderReadWrite, MTLStorageMode::private_,
                           MTLPixelFormat::rgba32Float, "stroke");
    auto stroke = RasterLayer::make("stroke", strokeTexture, MTLOriginZero);
    // With noteRegion the write goes through a view that names its region, otherwise through one
    // that names none. Colour is premultiplied by alpha × (x mod 5) / 4, so columns with x mod 5 =
    // 0 stay clear.
    const auto paint = [&](const MTLRegion& region, float alpha, bool noteRegion) {
        const auto contents =
            noteRegion ? strokeTexture->contents(region) : strokeTexture->contents();
        for (int64_t y = region.origin.y; y < region.origin.y + region.size.height; ++y) {
            auto* row = reinterpret_cast<float*>(contents.row(y));
            for (int64_t x = region.origin.x; x < region.origin.x + region.size.width; ++x) {
                const float a = alpha * float(x % 5) / 4.0f;
                const float c[4] = {0.3f * a, 0.6f * a, 0.1f * a, a};
                std::copy(c, c + 4, row + 4 * x);
            }
        }
    };
    LiveRenderedCanvas rendered(canvas, stroke);
    StepwiseCompositor stepwise(size);
    const auto check = [&](const char* what) {
        // The whole canvas is marked for update before each composite, so every tile is composited
        // again.
        rendered.needsUpdate({MTLOriginZero, size});
        rendered.asBitmap();
        const auto expected = stepwise.composite(*canvas, [&](const Layer& layer,
                                                              const MTLRegion& region) {
            if (&layer != active.get()) {
                return layer.applyingAlpha(layer.image(region));
            }
            return layer.applyingAlpha(*blendKernel(BlendMode::sourceOver)
                                            ->apply(stroke->image(region), layer.image(region)));
        });
        EXPECT_EQ(bytesOf(rendered.texture()), bytesOf(expected)) << what;
    };
    check("clear");
    paint(makeMTLRegion(2040, 3, 30, 5), 1, true);
    check("painted across two canvas tiles");
    paint(makeMTLRegion(100, 66, 7, 4), 0.5f, false);
    check("painted without a region");
    const auto buffer = helper.commandQueue()->commandBuffer();
    // The GPU fill clears x 2040..2099 in rows 0..9, covering the whole first paint without going
    // through either host view.
    helper.fill(strokeTexture, *NSColor::clearColor(), makeMTLRegion(2040, 0, 60, 10), buffer);
    buffer->commit();
    buffer->waitUntilCompleted();
    check("partly cleared");
}

} // namespace
