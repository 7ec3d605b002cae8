/*
 * Hands out 2D textures cached by label: a stored texture is returned when its size, usage,
 * storage mode and pixel format all match, otherwise a new one is made on the system default
 * device and replaces it.
 */
#include "Rendering/TexturePool.hpp"

#include "MetalExtensions/MTLTextureExtensions.hpp"
#include "foundation/FatalError.hpp"
#include "gpu/MTLDevice.hpp"

namespace velmora {

std::shared_ptr<MTLTexture> TexturePool::texture(const std::string& label, const MTLSize& size,
                                                 MTLTextureUsage usage, MTLStorageMode storageMode,
                                                 MTLPixelFormat pixelFormat) {
    if (const auto it = pool_.find(label); it != pool_.end()) {
        const auto& t = *it->second;
        if (velmora::size(t) == size && t.usage() == usage && t.storageMode() == storageMode &&
            t.pixelFormat() == pixelFormat) {
            return it->second;
        }
    }
    auto descriptor =
        MTLTextureDescriptor::texture2DDescriptor(pixelFormat, size.width, size.height);
    descriptor.usage = usage;
    descriptor.storageMode = storageMode;
    auto texture = MTLCreateSystemDefaultDevice()->newTexture(descriptor);
    // A failed creation stops at this precondition, so the pool never stores null.
    precondition(texture != nullptr);
    texture->setLabel(label);
    pool_[label] = texture;
    return texture;
}

} // namespace velmora
