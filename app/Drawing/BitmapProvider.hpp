// Who supplies the flattened canvas for a save, and who holds that supplier.
#pragma once

#include "Canvas/CanvasPreviews.hpp"
#include "graphics/NSBitmapImageRep.hpp"

#include <functional>
#include <memory>

namespace velmora {

// Supplies the flattened canvas when a document is saved.
class BitmapProvider {
public:
    using Later = std::function<std::shared_ptr<NSBitmapImageRep>()>;

    virtual ~BitmapProvider() = default;
    virtual std::shared_ptr<NSBitmapImageRep> bitmap() = 0;
    // The same made where the function is called, on any thread, from what
    // this call takes: later edits do not reach it. Made here unless a
    // provider can do better.
    virtual Later bitmapLater() {
        auto made = bitmap();
        return [made] { return made; };
    }
    using PreviewsLater = std::function<std::shared_ptr<const CanvasPreviews>()>;
    // The standard previews of that picture made the same way; from the
    // bitmap unless a provider can do better.
    virtual PreviewsLater previewsLater() {
        return [later = bitmapLater()] { return CanvasPreviews::makeStandardPreviews(later()); };
    }
};

// Holds the provider of its flattened canvas, weakly.
class BitmapReceiver {
public:
    virtual ~BitmapReceiver() = default;
    virtual std::shared_ptr<BitmapProvider> bitmapProvider() const = 0;
    virtual void setBitmapProvider(const std::shared_ptr<BitmapProvider>& provider) = 0;
};

} // namespace velmora
