/*
 * Builds the benchmark's document by flattening the painted scene's canvas for the standard
 * previews, writing canvas and previews to a ".part" file beside the target, then renaming it into
 * place; returns 1 if flattening fails, else 0.
 */
#include "MakeDocument.hpp"

#include "Canvas/CanvasArchive.hpp"
#include "Canvas/CanvasPreviews.hpp"
#include "Compositing/RenderedCanvas.hpp"
#include "PaintedDocument.hpp"

#include <filesystem>
#include <iostream>

namespace velmora::acceptance {

// The engine benchmarks' scene with paint-like pixels, so that
// its patches compress as a painting's do.
int makeDocument(const std::string& file) {
    const auto canvas = bench::paintedDocumentCanvas();
    const auto flat = RenderedCanvas(canvas).asBitmap();
    if (!flat) {
        std::cerr << "the canvas could not be flattened" << std::endl;
        return 1;
    }
    const std::filesystem::path path(file);
    const auto temporary = std::filesystem::path(file + ".part");
    CanvasArchive::write(temporary, *canvas, *CanvasPreviews::makeStandardPreviews(flat));
    std::filesystem::rename(temporary, path);
    // Integer division truncates the size shown, so a 2,500,000-byte file prints as 2 MB.
    std::cout << "made " << path << " (" << std::filesystem::file_size(path) / 1000000 << " MB)"
              << std::endl;
    return 0;
}

} // namespace velmora::acceptance
