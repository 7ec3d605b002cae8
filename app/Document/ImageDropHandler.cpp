// How dropped images are received, loaded in later turns, checked and added as layers.
#include "Document/ImageDropHandler.hpp"

#include "Brushes/DrawingSettings.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/ImageImport.hpp"
#include "Extensions/IndexPathExtensions.hpp"
#include "MetalExtensions/MTLOriginExtensions.hpp"
#include "foundation/CheckedMath.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/PrivateFolder.hpp"
#include "foundation/XDGBaseFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The cache home comes from XDG_CACHE_HOME, with ".cache" as the fallback name; with neither, no
// drops folder can be named.
std::optional<fs::path> cacheHome() {
    return xdgBaseFolder("XDG_CACHE_HOME", ".cache");
}

// A folder of its own for one received item, so no two drops share a name.
fs::path makeItemFolder() {
    // dropsDirectory makes the folder again if it is missing, so a folder removed since the last
    // drop is restored here.
    const auto drops = ImageDropHandler::dropsDirectory();
    if (!drops) {
        throw std::runtime_error("The folder for dropped images could not be made.");
    }
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so
    // after the call the pattern holds the new folder's path.
    std::string pattern = (*drops / "drop-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "The folder for a dropped image could not be made");
    }
    return pattern;
}

// An empty file gives empty bytes without error. Reading to the end sets both eof and fail, which
// passes; a file that cannot be opened fails without eof and throws.
std::vector<std::uint8_t> readFile(const URL& file) {
    std::ifstream stream(file.filePath(), std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (stream) {
        bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    if (!stream && !stream.eof()) {
        throw std::runtime_error("The file \"" + file.lastPathComponent() +
                                 "\" could not be read.");
    }
    return bytes;
}

} // namespace

ImageDropHandler::ImageDropHandler(std::shared_ptr<LayeredCanvas> canvas,
                                   ErrorHandler handleDropError, UndoManagerSource undoManager)
    : canvas_(std::move(canvas)), handleDropError_(std::move(handleDropError)),
      undoManager_(std::move(undoManager)) {}

// The path is rebuilt on each call and the folder made private; the error code is not passed on,
// and any failure gives none.
std::optional<fs::path> ImageDropHandler::dropsDirectory() {
    const auto cache = cacheHome();
    if (!cache) {
        return std::nullopt;
    }
    const fs::path drops = *cache / "velmora" / "Drops";
    std::error_code error;
    if (!createPrivateFolder(drops, error)) {
        return std::nullopt;
    }
    return drops;
}

// Nothing is created here and no links are resolved; the check is lexical. With the drops folder
// at /home/u/.cache/velmora/Drops, the file /home/u/.cache/velmora/Drops/drop-ab12/x.png matches
// every folder component and is inside, while /home/u/.cache/velmora/DropsOld/x.png differs at
// "DropsOld" and is not.
bool ImageDropHandler::isInsideDropsDirectory(const fs::path& file) {
    const auto cache = cacheHome();
    if (!cache) {
        return false;
    }
    const fs::path drops = (*cache / "velmora" / "Drops").lexically_normal();
    const fs::path path = fs::absolute(file).lexically_normal();
    const auto [dropsEnd, pathAt] = std::ranges::mismatch(drops, path);
    // The folder itself, or a trailing empty component, is no file inside it.
    return dropsEnd == drops.end() && pathAt != path.end() && !pathAt->empty();
}

// With no error handler installed, the error is dropped.
void ImageDropHandler::report(const std::exception& error) const {
    if (handleDropError_) {
        handleDropError_(error);
    }
}

bool ImageDropHandler::performDrop(const NSDraggingInfo& info,
                                   const std::optional<IndexPath>& insertionPath, CGPoint point) {
    using ItemClass = NSDraggingInfo::ItemClass;
    // Only file URLs whose contents conform to the image type, and file promises, are offered to
    // the block below.
    NSDraggingInfo::SearchOptions options;
    options.fileURLsOnly = true;
    options.contentsConformToTypes = {kUTTypeImage};
    const std::weak_ptr<ImageDropHandler> weak = weak_from_this();
    // Set as soon as an item is accepted, before any image is read, so true does not mean an image
    // will load.
    bool taken = false;
    info.enumerateDraggingItems(
        {ItemClass::filePromiseReceiver, ItemClass::url}, options,
        [&](const NSDraggingInfo::DraggingItem& item, size_t, bool&) {
            if (const auto* url = std::get_if<URL>(&item)) {
                taken = true;
                // The file is loaded in a later main-queue turn, through a weak pointer, so a
                // handler freed before then loads nothing.
                DispatchQueue::main().async([weak, file = *url, insertionPath, point] {
                    if (const auto self = weak.lock()) {
                        self->loadImage(file, insertionPath, point);
                    }
                });
                return;
            }
            const auto& receiver = std::get<std::shared_ptr<NSFilePromiseReceiver>>(item);
            taken = true;
            fs::path folder;
            try {
                // Each promised item gets its own folder; if it cannot be made, the message is
                // copied into a string because the exception itself does not outlive this catch,
                // and it is reported in a later turn.
                folder = makeItemFolder();
            } catch (const std::exception& error) {
                DispatchQueue::main().async([weak, message = std::string(error.what())] {
                    if (const auto self = weak.lock()) {
                        self->report(std::runtime_error(message));
                    }
                });
                return;
            }
            // The promised file is written into the item's folder and the callback runs on the
            // main queue. On error it is reported if the handler lives; with no handler the
            // received file is deleted. The folder is removed last in every case, which succeeds
            // once loadImage or the branch above has deleted the file.
            receiver->receivePromisedFiles(
                URL::fileURL(folder, true), DispatchQueue::main(),
                [weak, folder, insertionPath, point](const URL& file, std::exception_ptr error) {
                    const auto self = weak.lock();
                    if (error) {
                        if (self) {
                            try {
                                std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                                self->report(e);
                            }
                        }
                    } else if (self) {
                        self->loadImage(file, insertionPath, point);
                    } else {
                        std::error_code ignored;
                        fs::remove(file.filePath(), ignored);
                    }
                    std::error_code ignored;
                    fs::remove(folder, ignored);
                });
        });
    return taken;
}

void ImageDropHandler::loadImage(const URL& file, const std::optional<IndexPath>& insertionPath,
                                 CGPoint point) {
    try {
        // The size is checked before the pixel format, and unreadable data is reported as an
        // unsupported dropped format.
        const auto bytes = readFile(file);
        const auto bitmap = ImageImport::bitmap(bytes, ImageImport::CheckOrder::sizeFirst,
                                                DocumentError::Kind::unsupportedDroppedFormat);
        const auto add = [&] {
            addLayer(*bitmap, file.filePath().stem().string(), insertionPath, point);
        };
        // Loaded in a later turn, maybe beside another edit or another image.
        if (const auto manager = undoManager_ ? undoManager_() : nullptr) {
            // With an undo manager the layer goes in through registerSeparateEntry; without one it
            // is added directly, with no undo step.
            manager->registerSeparateEntry(add);
        } else {
            add();
        }
        // The move tool is chosen only after a successful add; any throw above skips it.
        DrawingSettings::shared().setPersistentTool(DrawingSettings::Tool::move);
    } catch (const std::exception& error) {
        report(error);
    }
    // This runs after the try, so a received file is deleted whether it loaded or not; files
    // dropped from elsewhere lie outside the drops folder and are kept.
    if (isInsideDropsDirectory(file.filePath())) {
        std::error_code ignored;
        fs::remove(file.filePath(), ignored);
    }
}

void ImageDropHandler::addLayer(const NSBitmapImageRep& bitmap, const std::string& name,
                                const std::optional<IndexPath>& insertionPath, CGPoint point) {
    const auto layer = RasterLayer::make(name, bitmap);
    const MTLOrigin origin = makeMTLOrigin(point);
    // The offset centres the layer on the drop point: a 200 by 100 bitmap dropped at (500, 300)
    // moves by (400, 250). Dropped at (100, 50) the offset is zero and the contents stay put.
    const MTLVector offset{checked::sub(origin.x, bitmap.pixelsWide() / 2),
                           checked::sub(origin.y, bitmap.pixelsHigh() / 2), 0};
    if (!offset.isNull()) {
        layer->moveContents(offset);
    }
    IndexPath path;
    // A given path wins; otherwise the layer goes just above the active layer when it has a path;
    // otherwise at the end of the top level, so with three top-level layers the path is [3].
    if (insertionPath) {
        path = *insertionPath;
    } else if (const auto active = canvas_->activeLayer();
               active && canvas_->path(*active).has_value()) {
        path = next(*canvas_->path(*active));
    } else {
        path = IndexPath{static_cast<IndexPath::Element>(canvas_->immediateLayers().size())};
    }
    // The layer is inserted before it is made active, so the canvas already holds it when it
    // becomes the active layer.
    canvas_->insertLayer(layer, path);
    canvas_->setActiveLayer(layer);
}

} // namespace velmora
