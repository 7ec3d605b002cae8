// How a recent document's row lays itself out, loads its thumbnail and reveals the file.
#include "Welcome/RecentTableCellView.hpp"

#include "Document/Thumbnails/ThumbnailGenerator.hpp"
#include "Extensions/AppKitExtensions.hpp"
#include "desktop/application/NSWorkspace.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

// Compared with a lowercased extension, so any letter case matches.
constexpr std::string_view nativeExtension = "velmora";

// Each byte goes through `unsigned char`, because `tolower` must not receive a negative char.
std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Every child is owned by this widget; the reveal button stays hidden until a document is set.
RecentTableCellView::RecentTableCellView(QWidget* parent) : QWidget(parent) {
    iconView_ = new QLabel(this);
    iconView_->setFixedSize(iconSide, iconSide);
    iconView_->setAlignment(Qt::AlignCenter);
    nameLabel_ = new QLabel(this);
    QFont bold = nameLabel_->font();
    bold.setBold(true);
    nameLabel_->setFont(bold);
    pathLabel_ = new QLabel(this);
    // The folder uses the palette's placeholder colour, dimmer than the name.
    pathLabel_->setForegroundRole(QPalette::PlaceholderText);
    showInFinderButton_ = new QToolButton(this);
    // The theme's folder icon when there is one, otherwise the style's standard folder icon.
    showInFinderButton_->setIcon(QIcon::fromTheme(QStringLiteral("folder-open"),
                                                  style()->standardIcon(QStyle::SP_DirOpenIcon)));
    showInFinderButton_->setToolTip(QObject::tr("Show in File Manager"));
    showInFinderButton_->setAutoRaise(true);
    showInFinderButton_->hide();
    // The row is the connection's context, so a deleted row never receives the click.
    QObject::connect(showInFinderButton_, &QToolButton::clicked, this, [this] { showInFinder(); });

    // The stretches above and below centre the name and folder vertically.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch();
    texts->addWidget(nameLabel_);
    texts->addWidget(pathLabel_);
    texts->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->addWidget(iconView_);
    // Stretch factor 1 gives the texts the spare width and pushes the button to the right edge.
    row->addLayout(texts, 1);
    row->addWidget(showInFinderButton_);
}

std::string RecentTableCellView::displayedName(const URL& url) {
    std::string name = url.lastPathComponent();
    // For example, "Poster.VELMORA" has 14 characters, minus 7 for the extension and 1 for the
    // dot, which leaves "Poster"; any other extension keeps the whole name.
    if (lowercased(url.pathExtension()) == nativeExtension) {
        name.resize(name.size() - nativeExtension.size() - 1);
    }
    return name;
}

std::string RecentTableCellView::displayedFolder(const URL& url) {
    return abbreviatingWithTildeInPath(url.deletingLastPathComponent().path(), homeFolderPath());
}

void RecentTableCellView::setURL(std::optional<URL> url) {
    // The old URL is kept only to tell whether the document changed.
    const std::optional<URL> previous = std::exchange(url_, std::move(url));
    if (!url_) {
        // A new request number makes any pending thumbnail callback drop its result, and releasing
        // the token gives up the last request.
        ++imageRequest_;
        wantedImage_ = nullptr;
        nameLabel_->clear();
        pathLabel_->clear();
        iconView_->clear();
        showInFinderButton_->hide();
        return;
    }
    // The same document keeps its current picture until the new thumbnail lands, instead of
    // flashing empty.
    if (previous != url_) {
        iconView_->clear();
    }
    reloadImage();
    nameLabel_->setText(QString::fromStdString(displayedName(*url_)));
    pathLabel_->setText(QString::fromStdString(displayedFolder(*url_)));
    showInFinderButton_->show();
}

void RecentTableCellView::reloadImage() {
    // Each call takes a new number; the callback compares it with the row's current one.
    const std::uint64_t request = ++imageRequest_;
    // The request before this one is out of date.
    wantedImage_ = std::make_shared<const int>(0);
    if (!url_) {
        iconView_->clear();
        return;
    }
    const qreal scale = devicePixelRatioF();
    // The size is in device pixels; for example, 48 × 48 at a ratio of 2.0 asks for 96 × 96.
    const QSize pixels = iconView_->size() * scale;
    ThumbnailGenerator::shared().generate(
        url_->filePath(), pixels, wantedImage_,
        [cell = QPointer(this), url = *url_, request, scale](const QImage& image) {
            if (!cell || cell->url_ != url || cell->imageRequest_ != request) {
                return;
            }
            QPixmap picture;
            // Without a thumbnail, the file's icon from the workspace is drawn at the same size
            // and ratio.
            if (!image.isNull()) {
                picture = QPixmap::fromImage(image);
            } else {
                picture = NSWorkspace::shared()
                              .iconForFile(url.path())
                              .pixmap(cell->iconView_->size(), scale);
            }
            // With the ratio set, a 96-pixel picture fills the 48-point view and is not drawn
            // twice as large.
            picture.setDevicePixelRatio(scale);
            cell->iconView_->setPixmap(picture);
        });
}

void RecentTableCellView::showInFinder() {
    if (url_) {
        NSWorkspace::shared().activateFileViewerSelectingURLs({*url_});
    }
}

} // namespace velmora
