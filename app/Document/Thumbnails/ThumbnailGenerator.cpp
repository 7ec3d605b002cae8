// How thumbnails are queued, made once per file version, handed back and stopped at quit.
#include "Document/Thumbnails/ThumbnailGenerator.hpp"

#include "Document/Thumbnails/RecentDocumentThumbnail.hpp"
#include "desktop/application/NSApplication.hpp"

#include <QCoreApplication>
#include <QThread>
#include <mutex>

namespace velmora {

// The observer captures `this`. The instance from `shared()` is never deleted, so the capture
// stays valid when the notification comes.
ThumbnailGenerator::ThumbnailGenerator()
    : queue_("ThumbnailGeneratorQueue", DispatchQoS::utility),
      terminationObserver_(NotificationCenter::defaultCenter().addObserver(
          std::string(NSApplication::willTerminateNotification), nullptr, std::nullopt,
          [this](const Notification&) { stop(); })) {}

ThumbnailGenerator& ThumbnailGenerator::shared() {
    // Kept until exit: work still queued then must find its queue.
    static auto* instance = [] {
        // The post routine runs when the `QCoreApplication` is destroyed. It is added only when
        // the first call is on that application's thread.
        auto* made = new ThumbnailGenerator;
        const QCoreApplication* application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread()) {
            qAddPostRoutine([] { shared().stop(); });
        }
        return made;
    }();
    return *instance;
}

std::optional<QImage> ThumbnailGenerator::make(const std::filesystem::path& path, QSize pixels) {
    // The shared lock lets calls to `make` run side by side. `stop` takes the lock exclusively, so
    // it waits for those under way, and every later call returns none.
    const std::shared_lock lock(gate_);
    if (stopped_) {
        return std::nullopt;
    }
    // Taken before the read: a file replaced meanwhile has another version.
    const auto version = ThumbnailCache::FileVersion::of(path);
    if (!version) {
        // An empty image reaches the completion as "no picture". None, by contrast, skips the
        // completion.
        return QImage(); // no file, no picture
    }
    if (auto kept = cache_.find(path, pixels, *version)) {
        return kept;
    }
    QImage image = RecentDocumentThumbnail::make(path, pixels);
    // This counts only cache misses.
    ++made_;
    // A null result is kept as well, so a file that gives no picture is not read again until its
    // version changes.
    cache_.insert(path, pixels, *version, image);
    return image;
}

void ThumbnailGenerator::stop() {
    const std::unique_lock lock(gate_);
    stopped_ = true;
}

void ThumbnailGenerator::generate(std::filesystem::path path, QSize pixels,
                                  std::function<void(const QImage& image)> completion) {
    enqueue(std::move(path), pixels, std::nullopt, std::move(completion));
}

void ThumbnailGenerator::generate(std::filesystem::path path, QSize pixels,
                                  std::weak_ptr<const void> wanted,
                                  std::function<void(const QImage& image)> completion) {
    enqueue(std::move(path), pixels, std::move(wanted), std::move(completion));
}

void ThumbnailGenerator::enqueue(std::filesystem::path path, QSize pixels,
                                 std::optional<std::weak_ptr<const void>> wanted,
                                 std::function<void(const QImage& image)> completion) {
    queue_.async([this, path = std::move(path), pixels, wanted = std::move(wanted),
                  completion = std::move(completion)]() mutable {
        // The token is checked once, just before the work. A token that dies after this point
        // still gets its completion.
        if (wanted && wanted->expired()) {
            return;
        }
        std::optional<QImage> image = make(path, pixels);
        // This happens only after `stop`, in which case no completion is called.
        if (!image) {
            return;
        }
        // The completion runs on the main queue with its own copy of the image.
        DispatchQueue::main().async(
            [image = std::move(*image), completion = std::move(completion)] { completion(image); });
    });
}

} // namespace velmora
