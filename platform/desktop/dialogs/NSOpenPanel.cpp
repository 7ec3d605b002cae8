// How the open panel configures its dialog and heads its filters with all readable files.
#include "desktop/dialogs/NSOpenPanel.hpp"

#include <QFileDialog>

namespace velmora {

std::shared_ptr<NSOpenPanel> NSOpenPanel::openPanel() {
    return std::make_shared<NSOpenPanel>();
}

void NSOpenPanel::configure(QFileDialog& dialog) const {
    // The save panel's setup runs first, then mode and suffix are overridden for opening; an empty
    // default suffix leaves chosen names unchanged.
    NSSavePanel::configure(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QString());
    // Folder-only mode needs directories allowed and files refused; any other mix chooses files.
    if (canChooseDirectories && !canChooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                   : QFileDialog::ExistingFile);
    }
}

QStringList NSOpenPanel::nameFilters(const std::vector<FileType>& types) const {
    QStringList filters = NSSavePanel::nameFilters(types);
    // With two or more types a combined filter goes first, e.g. png and jpg/jpeg give "All
    // Readable Files (*.png *.jpg *.jpeg)".
    if (types.size() > 1) {
        std::vector<std::string> extensions;
        for (const FileType& type : types) {
            extensions.insert(extensions.end(), type.extensions.begin(), type.extensions.end());
        }
        filters.prepend(nameFilter(allTypesFilterName, extensions));
    }
    return filters;
}

} // namespace velmora
