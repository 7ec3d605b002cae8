/*
 * Tests three things: moving pasteboard items through Qt's QMimeData, listing dragged items as
 * file URLs or file promises, and writing promised image data to disk. TempFolder gives each test
 * its own folder under the system temp directory and deletes it afterwards. File promise callbacks
 * are delivered on the main queue, so the test pumps that queue with MainQueue::runUntil before it
 * checks the results.
 */
#include "desktop/pasteboard/NSDraggingInfo.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/Thread.hpp"

#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
    TempFolder() {
        // The process ID plus a per-process counter keeps folders apart, both between test
        // processes running at once and within one process.
        path_ = fs::temp_directory_path() /
                ("velmora-dnd-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(path_);
    }
    // Removes the folder along with everything written into it.
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    URL url() const { return URL::fileURL(path_, true); }
    URL write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is closed and the file flushed before the URL is made.
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return URL::fileURL(path_ / name, false);
    }

private:
    // A function-local static, shared by every TempFolder in the process.
    static int& counter() {
        static int n = 0;
        return n;
    }
    fs::path path_;
};

NSPasteboardItem item(const std::string& type, const std::string& text) {
    NSPasteboardItem i;
    i.setString(text, type);
    return i;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(DragAndDropTest, ItemsTravelThroughMimeDataByTypeName) {
    TempFolder folder;
    // The space in the name checks that the path comes back unchanged from the URL.
    const URL file = folder.write("a b.png", "x");
    NSPasteboardItem first = item("Velmora.Brush", "1111");
    first.setString(file.absoluteString(), NSPasteboardTypeFileURL);
    const NSPasteboard out({first, item("Velmora.Brush", "2222")});
    const auto mime = out.makeMimeData();
    // The first item keeps the bare type name, and later items with the same type get a suffix
    // such as #1.
    EXPECT_EQ(mime->data("Velmora.Brush"), "1111") << "the first item is readable by its type";
    EXPECT_EQ(mime->data("Velmora.Brush#1"), "2222");
    ASSERT_EQ(mime->urls().size(), 1);
    EXPECT_EQ(mime->urls()[0].toLocalFile().toStdString(), file.path());

    // Reading the mime data back rebuilds both items and the file URL.
    const NSPasteboard in = NSPasteboard::fromMimeData(*mime);
    ASSERT_EQ(in.pasteboardItems().size(), 2u);
    EXPECT_EQ(in.pasteboardItems()[0].string("Velmora.Brush"), "1111");
    EXPECT_EQ(in.pasteboardItems()[1].string("Velmora.Brush"), "2222");
    EXPECT_EQ(in.fileURLs(), std::vector<URL>{file});
    // availableType returns a requested type that the items offer, or nullopt when none of them
    // do.
    EXPECT_EQ(in.availableType({"Velmora.Layer", "Velmora.Brush"}), "Velmora.Brush");
    EXPECT_EQ(in.availableType({"Velmora.Layer"}), std::nullopt);
}

TEST(DragAndDropTest, EnumerationKeepsImageFilesAndImageDataWithoutAURL) {
    TempFolder folder;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.write("a.png", "p").path())),
                  QUrl::fromLocalFile(QString::fromStdString(folder.write("b.txt", "t").path())),
                  QUrl::fromLocalFile(QString::fromStdString(folder.write("c.pdf", "%PDF").path())),
                  QUrl("https://example.org/d.png")});
    const NSDraggingInfo files(NSPasteboard::fromMimeData(mime), {}, NSDragOperation::copy);
    const NSDraggingInfo::SearchOptions options{true, {kUTTypeImage}};
    const std::vector classes{NSDraggingInfo::ItemClass::filePromiseReceiver,
                              NSDraggingInfo::ItemClass::url};
    std::vector<std::string> taken;
    // The callback receives a variant holding the item, plus an index and a bool reference, which
    // are both unused here.
    files.enumerateDraggingItems(classes, options, [&](const auto& i, size_t, bool&) {
        taken.push_back(std::get<URL>(i).lastPathComponent());
    });
    // The text file, the PDF file and the remote https URL are all left out, which leaves only the
    // local image.
    EXPECT_EQ(taken, std::vector<std::string>{"a.png"});

    QMimeData data;
    data.setData("image/jpeg", "jpeg bytes");
    data.setText("not an image");
    const NSDraggingInfo promised(NSPasteboard::fromMimeData(data), {}, NSDragOperation::copy);
    std::vector<std::string> promises;
    promised.enumerateDraggingItems(classes, options, [&](const auto& i, size_t, bool&) {
        // Index 0 of the variant holds the promise receiver, made from the image data because no
        // URL was given.
        promises.push_back(std::get<0>(i)->fileType());
    });
    // The plain text is not an image, so only the jpeg data becomes a promise.
    EXPECT_EQ(promises, std::vector<std::string>{"image/jpeg"});
}

TEST(DragAndDropTest, ImageDataDroppedIsWrittenAsANewFileAndReadOnTheMainQueue) {
    TempFolder folder;
    QMimeData data;
    data.setData("image/png", QByteArray("\x89PNG\0data", 9));
    const auto pasteboard = NSPasteboard::fromMimeData(data);
    const auto receiver = NSFilePromiseReceiver::make(pasteboard.pasteboardItems()[0]);
    ASSERT_NE(receiver, nullptr);
    // A file with the default name already exists, so each write must pick a new name and leave
    // that file alone.
    folder.write("Dropped Image.png", "already there");

    std::vector<fs::path> files;
    bool onMain = true;
    for (int i = 0; i < 2; ++i) {
        receiver->receivePromisedFiles(folder.url(), DispatchQueue::main(),
                                       [&](const URL& file, std::exception_ptr error) {
                                           EXPECT_FALSE(error);
                                           // Stays true only if every callback ran on the main
                                           // thread.
                                           onMain = onMain && Thread::isMainThread();
                                           files.push_back(file.filePath());
                                       });
    }
    // Pumps the main queue until both callbacks have run, giving up after 10 seconds.
    ASSERT_TRUE(MainQueue::runUntil([&] { return files.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(onMain);
    std::sort(files.begin(), files.end());
    // The taken name is skipped, and numbering starts at 2, with one new number per receive.
    EXPECT_EQ(files[0].filename(), "Dropped Image 2.png");
    EXPECT_EQ(files[1].filename(), "Dropped Image 3.png");
    // The written file matches all nine bytes of the dropped data exactly.
    EXPECT_EQ(readFile(files[0]), std::string("\x89PNG\0data", 9));
    EXPECT_EQ(readFile(folder.path() / "Dropped Image.png"), "already there");

    std::exception_ptr failure;
    bool called = false;
    // A destination folder that does not exist makes the receive fail, reported through the
    // callback's error argument.
    receiver->receivePromisedFiles(URL::fileURL(folder.path() / "missing", true),
                                   DispatchQueue::main(), [&](const URL&, std::exception_ptr e) {
                                       failure = e;
                                       called = true;
                                   });
    ASSERT_TRUE(MainQueue::runUntil([&] { return called; }, std::chrono::seconds(10)));
    EXPECT_THROW(std::rethrow_exception(failure), FilePromiseError);
}

TEST(DragAndDropTest, AnItemWithAFileURLIsNoPromise) {
    NSPasteboardItem i = item(NSPasteboardTypeFileURL, "file:///tmp/x.png");
    i.setString("png", "image/png");
    // An item that already names a file is read as a URL instead of a promise, even if it also
    // carries image data. Text alone gives no receiver either.
    EXPECT_EQ(NSFilePromiseReceiver::make(i), nullptr);
    EXPECT_EQ(NSFilePromiseReceiver::make(item("text/plain", "x")), nullptr);
}
