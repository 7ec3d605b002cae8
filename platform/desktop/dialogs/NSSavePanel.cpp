// How the save panel builds its dialog, follows the chosen type and answers the chosen file.
#include "desktop/dialogs/NSSavePanel.hpp"

#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/DispatchQueue.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>

namespace velmora {

namespace {

// Process-wide hooks, empty until set: the type resolver maps an allowed type string to a
// FileType, the extension resolver says whether an extension names a known type, and the responder
// stands in for the dialog in tests.
NSSavePanel::FileTypeResolver& resolver() {
    static NSSavePanel::FileTypeResolver instance;
    return instance;
}

NSSavePanel::ExtensionResolver& extensionResolver() {
    static NSSavePanel::ExtensionResolver instance;
    return instance;
}

NSSavePanel::Responder& testResponder() {
    static NSSavePanel::Responder instance;
    return instance;
}

// Exact comparison against each type's extensions; callers lowercase the extension first. An empty
// type list allows nothing.
bool allows(const std::vector<NSSavePanel::FileType>& types, const std::string& extension) {
    return std::ranges::any_of(types, [&](const NSSavePanel::FileType& type) {
        return std::ranges::find(type.extensions, extension) != type.extensions.end();
    });
}

// Takes no name whose extension promises a known type other than the chosen
// one: the user is asked first whether the required extension replaces it.
class SaveDialog final : public QFileDialog {
public:
    SaveDialog(QWidget* parent, std::function<std::vector<NSSavePanel::FileType>()> allowedTypes)
        : QFileDialog(parent), allowedTypes_(std::move(allowedTypes)) {}

    void accept() override {
        // A question is already open: a second Return is ignored until it is answered.
        if (question_) {
            return;
        }
        // Only the first selected path is checked.
        const QFileInfo file(selectedFiles().value(0));
        const QString typed = file.suffix();
        const QString required = defaultSuffix();
        // Accepted at once when the typed extension claims no other type, or when no type is
        // chosen to require one.
        if (!namesAnotherType(file, typed) || required.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        NSAlert alert;
        alert.messageText = "You cannot save this document with extension “." +
                            typed.toStdString() +
                            "” at the end of the name. The required extension is “." +
                            required.toStdString() + "”.";
        // "Use ." is the first button, so Return takes it; "Cancel" answers Escape.
        alert.addButtonWithTitle("Use ." + required.toStdString());
        alert.addButtonWithTitle("Cancel");
        // Window-modal over the file dialog and self-deleting, so accept returns at once and the
        // dialog stays open behind the question.
        QMessageBox* box = alert.makeMessageBox(this).release();
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        question_ = box;
        connect(box, &QMessageBox::finished, this, [this, box, file, typed, required] {
            question_ = nullptr;
            // Cancel, Escape or closing the question keeps the file dialog open for another name.
            if (NSAlert::responseFor(*box) != NSAlertFirstButtonReturn) {
                return;
            }
            // The name as typed, a path or not, with only its extension replaced.
            auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // E.g. "Cat.velmora" with "tiff" required: chopped drops "velmora" but keeps the dot,
            // giving "Cat.tiff". Otherwise the selection is rebuilt from the full path.
            if (name != nullptr && name->text().endsWith('.' + typed)) {
                name->setText(name->text().chopped(typed.size()) + required);
            } else {
                selectFile(file.path() + '/' + file.completeBaseName() + '.' + required);
            }
            // The base accept, not this override, so the renamed file is not checked again.
            QFileDialog::accept();
        });
        box->open();
    }

private:
    bool namesAnotherType(const QFileInfo& file, const QString& typed) const {
        const std::string extension = typed.toLower().toStdString();
        // True only when saving a file whose nonempty extension is in no allowed type and the
        // extension resolver claims it; with no resolver set, nothing is refused.
        return acceptMode() == AcceptSave && !typed.isEmpty() && !file.isDir() &&
               !allows(allowedTypes_(), extension) && extensionResolver() &&
               extensionResolver()(extension);
    }

    // Called on every check, so types changed while the dialog runs are seen.
    std::function<std::vector<NSSavePanel::FileType>()> allowedTypes_;
    QPointer<QMessageBox> question_;
};

} // namespace

// E.g. "PNG" with png and apng gives "PNG (*.png *.apng)"; no extensions give "PNG ()".
QString NSSavePanel::nameFilter(const std::string& name,
                                const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const std::string& extension : extensions) {
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    }
    return QString::fromStdString(name) + QStringLiteral(" (") + patterns.join(' ') +
           QStringLiteral(")");
}

QStringList NSSavePanel::nameFilters(const std::vector<FileType>& types) const {
    QStringList filters;
    for (const FileType& type : types) {
        // A type without a name is shown by its identifier.
        filters << nameFilter(type.name.empty() ? type.identifier : type.name, type.extensions);
    }
    return filters;
}

std::shared_ptr<NSSavePanel> NSSavePanel::savePanel() {
    return std::make_shared<NSSavePanel>();
}

NSSavePanel::NSSavePanel() = default;

NSSavePanel::~NSSavePanel() {
    // While a dialog is still open its layout owns the accessory; taking it out first keeps the
    // caller's widget from being deleted with the dialog.
    if (accessoryView && running_ && accessoryView->parentWidget()) {
        accessoryView->setParent(nullptr);
    }
}

void NSSavePanel::setFileTypeResolver(FileTypeResolver resolver) {
    velmora::resolver() = std::move(resolver);
}

void NSSavePanel::setExtensionResolver(ExtensionResolver resolver) {
    velmora::extensionResolver() = std::move(resolver);
}

void NSSavePanel::setTestResponder(Responder responder) {
    testResponder() = std::move(responder);
}

void NSSavePanel::setAllowedFileTypes(std::vector<std::string> types) {
    allowedTypes_ = std::move(types);
    // While a dialog runs, its filters, suffix and typed name follow the new types at once.
    if (running_) {
        applyTypes(*running_);
    }
}

std::vector<NSSavePanel::FileType> NSSavePanel::resolvedFileTypes() const {
    std::vector<FileType> result;
    for (const std::string& type : allowedTypes_) {
        // A resolved type is kept only if it has extensions; otherwise, and with no resolver set,
        // a nonempty string becomes a type made from the string alone. Empty strings are dropped.
        std::optional<FileType> known = resolver() ? resolver()(type) : std::nullopt;
        if (known && !known->extensions.empty()) {
            result.push_back(std::move(*known));
        } else if (!type.empty()) {
            result.push_back({type, {type}, type});
        }
    }
    return result;
}

std::optional<URL> NSSavePanel::url() const {
    return urls_.empty() ? std::nullopt : std::optional<URL>(urls_.front());
}

void NSSavePanel::applyTypes(QFileDialog& dialog) const {
    const std::vector<FileType> types = resolvedFileTypes();
    const QStringList filters = nameFilters(types);
    // With no types, every file is shown and there is no default suffix.
    dialog.setNameFilters(filters.isEmpty() ? QStringList{QStringLiteral("All Files (*)")}
                                            : filters);
    // The first type's first extension is the default until the user picks another filter.
    dialog.setDefaultSuffix(
        types.empty() ? QString() : QString::fromStdString(types.front().extensions.front()));
    // Outside save mode the typed name is left alone.
    if (types.empty() || dialog.acceptMode() != QFileDialog::AcceptSave) {
        return;
    }
    // The typed name follows the chosen type's extension. With none typed the
    // dialog answers the folder it shows, which is no name.
    const QStringList selected = dialog.selectedFiles();
    QString name = selected.isEmpty() || QFileInfo(selected.front()).isDir()
                       ? QString()
                       : QFileInfo(selected.front()).fileName();
    if (!name.isEmpty()) {
        const QString suffix = QFileInfo(name).suffix();
        // E.g. "Cat.png" with default "tiff" becomes "Cat.tiff", and "Cat" becomes "Cat.tiff";
        // only the last extension goes, so "a.tar.gz" becomes "a.tar.tiff".
        const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
        dialog.selectFile(base + '.' + dialog.defaultSuffix());
    }
}

void NSSavePanel::configure(QFileDialog& dialog) const {
    // Non-native, since the grid layout, the name field and the accept override all work on Qt's
    // own widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, !canCreateDirectories);
    if (!title.empty()) {
        dialog.setWindowTitle(QString::fromStdString(title));
    }
    if (!prompt.empty()) {
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    }
    if (directoryURL) {
        dialog.setDirectory(QString::fromStdString(directoryURL->path()));
    }
    // Goes through the virtual nameFilters, so an open panel's combined filter applies here too.
    applyTypes(dialog);
    // Selected after the types, so a given name keeps its own extension instead of being rewritten
    // to the type's.
    if (!nameFieldStringValue.empty()) {
        dialog.selectFile(QString::fromStdString(nameFieldStringValue));
    }
}

std::unique_ptr<QFileDialog> NSSavePanel::makeDialog(QWidget* parent) {
    std::unique_ptr<QFileDialog> dialog =
        std::make_unique<SaveDialog>(parent, [this] { return resolvedFileTypes(); });
    configure(*dialog);
    if (!message.empty() || accessoryView) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            // The message and then the accessory go on new rows under the dialog's widgets, each
            // spanning all columns; a layout that is not a grid shows neither.
            int row = grid->rowCount();
            if (!message.empty()) {
                grid->addWidget(new QLabel(QString::fromStdString(message)), row++, 0, 1,
                                grid->columnCount());
            }
            if (accessoryView) {
                grid->addWidget(accessoryView, row, 0, 1, grid->columnCount());
                accessoryView->show();
            }
        }
    }
    QObject::connect(dialog.get(), &QFileDialog::filterSelected, dialog.get(),
                     [dialog = dialog.get(), this](const QString& filter) {
                         for (const FileType& type : resolvedFileTypes()) {
                             // The chosen filter is matched by its text; the combined "All
                             // Readable Files" filter matches no single type and leaves the suffix
                             // as it was.
                             if (nameFilters({type}).value(0) == filter) {
                                 dialog->setDefaultSuffix(
                                     QString::fromStdString(type.extensions.front()));
                             }
                         }
                     });
    // Marks the panel as running, for setAllowedFileTypes and the destructor.
    running_ = dialog.get();
    return dialog;
}

NSModalResponse NSSavePanel::finish(QFileDialog& dialog, bool accepted) {
    // Cleared even on cancel, so url() after a cancelled run is empty.
    urls_.clear();
    if (accepted) {
        // Folder mode makes every URL a directory URL.
        const bool directories = dialog.fileMode() == QFileDialog::Directory;
        const std::vector<FileType> types = resolvedFileTypes();
        for (QString file : dialog.selectedFiles()) {
            // A name whose extension belongs to no allowed type gets the chosen
            // type's: "Cat.velmora" saved as TIFF must not hold TIFF data under
            // a name that promises another format.
            if (dialog.acceptMode() == QFileDialog::AcceptSave && !types.empty()) {
                const std::string extension = QFileInfo(file).suffix().toLower().toStdString();
                if (!allows(types, extension)) {
                    file += '.' + QString::fromStdString(types.front().extensions.front());
                }
            }
            urls_.push_back(URL::fileURL(file.toStdString(), directories));
        }
    }
    if (accessoryView) {
        // Taken out so the caller keeps the accessory when the dialog is deleted.
        accessoryView->setParent(nullptr);
    }
    running_ = nullptr;
    return accepted && !urls_.empty() ? NSModalResponseOK : NSModalResponseCancel;
}

std::optional<NSModalResponse> NSSavePanel::answerByTest() {
    if (!testResponder()) {
        return std::nullopt;
    }
    // No list, or an empty one, answers Cancel with no URLs; any URLs answer OK and are taken as
    // chosen, without the extension rule.
    std::optional<std::vector<URL>> chosen = testResponder()(*this);
    urls_ = chosen ? *chosen : std::vector<URL>{};
    return chosen && !urls_.empty() ? NSModalResponseOK : NSModalResponseCancel;
}

NSModalResponse NSSavePanel::runModal() {
    if (std::optional<NSModalResponse> answer = answerByTest()) {
        return *answer;
    }
    std::unique_ptr<QFileDialog> dialog = makeDialog();
    // exec blocks; finish runs before the dialog is deleted at return.
    const bool accepted = dialog->exec() == QDialog::Accepted;
    return finish(*dialog, accepted);
}

void NSSavePanel::beginSheetModalForWindow(const std::shared_ptr<NSWindow>& window,
                                           std::function<void(NSModalResponse)> completionHandler) {
    if (std::optional<NSModalResponse> answer = answerByTest()) {
        if (completionHandler) {
            const NSModalResponse response = *answer;
            // As with a real sheet, the handler runs after this call returns.
            DispatchQueue::main().async(
                [completionHandler, response] { completionHandler(response); });
        }
        return;
    }
    QWidget* parent = window ? window->widget() : nullptr;
    QFileDialog* dialog = makeDialog(parent).release();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Without a window to attach to, it blocks the whole application.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // The panel lives until its dialog has answered.
    std::shared_ptr<NSSavePanel> keep = sharedAs<NSSavePanel>();
    QObject::connect(
        dialog, &QDialog::finished, dialog, [this, keep, dialog, completionHandler](int result) {
            // finish runs before the dialog deletes itself, so the selected files can still be
            // read.
            const NSModalResponse response = finish(*dialog, result == QDialog::Accepted);
            if (completionHandler) {
                completionHandler(response);
            }
        });
    dialog->open();
}

} // namespace velmora
