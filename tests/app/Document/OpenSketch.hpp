// "Sketch.velmora" open in its window, its saves held at a gate on the save's
// thread until the test lets them through.
#pragma once

#include "Canvas/CanvasArchive.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/NativeDocument.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "app/Document/DocumentTestSupport.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/MainQueue.hpp"
#include "support/SaveProgressWatch.hpp"
#include "support/WriteGate.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

class GatedDocument : public Document {
public:
    std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();
    BackgroundWrite prepareAsynchronousWrite(const URL& url, const std::string& type,
                                             NSSaveOperationType operation) override {
        auto write = Document::prepareAsynchronousWrite(url, type, operation);
        return [gate = gate, write = std::move(write)] {
            gate->pass();
            return write();
        };
    }
};

struct OpenSketch {
    std::shared_ptr<DocumentController> controller = std::make_shared<DocumentController>();
    QTemporaryDir folder;
    std::filesystem::path path;
    std::shared_ptr<GatedDocument> document = std::make_shared<GatedDocument>();
    // The alerts' messages, each answered by `answer` once `whileAsking` has
    // run (a person reading it while the program goes on).
    std::vector<std::string> alerts;
    std::vector<std::string> informativeTexts;
    NSModalResponse answer = NSAlertFirstButtonReturn;
    std::function<void()> whileAsking;

    explicit OpenSketch(int64_t width = 16, int64_t height = 12) {
        registerDocumentStoryboard();
        NSAlert::setTestResponder([this](const NSAlert& alert) {
            alerts.push_back(alert.messageText);
            informativeTexts.push_back(alert.informativeText);
            if (whileAsking) {
                whileAsking();
            }
            return answer;
        });
        path = std::filesystem::path(folder.path().toStdString()) / "Sketch.velmora";
        const auto picture = asymmetricPicture(width, height);
        writeFile(path, NativeDocument::data(*LayeredCanvas::make(*picture, "Ink"), picture));
        document->versionStore = nullptr;
        document->setFileURL(URL::fileURL(path, false));
        document->setFileType("com.tovik.velmora-image");
        document->read(*document->fileURL(), document->fileType());
        controller->addDocument(document);
        document->makeWindowControllers();
        document->showWindows();
        MainQueue::runUntilIdle();
    }
    ~OpenSketch() {
        document->gate->open(100);
        document->close();
        MainQueue::runUntilIdle();
        NSAlert::setTestResponder(nullptr);
    }

    // A layer added as the Layers panel adds it, one undoable edit.
    void addLayer(const std::string& name) {
        const auto canvas = document->layeredCanvas();
        canvas->insertLayer(RasterLayer::make(name), {int64_t(canvas->immediateLayers().size())});
        QCoreApplication::processEvents(); // the undo group closes with the turn
    }
    static std::vector<std::string> layerNames(const LayeredCanvas& canvas) {
        std::vector<std::string> names;
        for (const auto& layer : canvas.immediateLayers()) {
            names.push_back(layer->name());
        }
        return names;
    }
    std::vector<std::string> savedLayerNames() const {
        return layerNames(*CanvasArchive::readCanvas(readFile(path)));
    }
    QWindow* window() const {
        const auto controller = document->windowControllers().front();
        return controller->window()->widget()->windowHandle();
    }
    // The save progresses shown, each with whether the document was closed by
    // then; each opens the gate once.
    SaveProgressWatch progressWatch() const {
        return SaveProgressWatch(document->gate, [document = document] {
            return std::string(document->isClosed() ? ", closed" : ", open");
        });
    }
};

} // namespace velmora::test
