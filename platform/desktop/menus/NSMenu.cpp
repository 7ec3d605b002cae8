// How a menu keeps its items in its QMenu and validates them as it opens and closes.
#include "desktop/menus/NSMenu.hpp"

#include "desktop/menus/NSMenuItem.hpp"

#include <QAction>
#include <QMenu>
#include <algorithm>

namespace velmora {

// The menu owns its QMenu and deletes it in the destructor, so the signal connections capturing
// `this` end with it. On opening, menuNeedsUpdate runs first, so items it adds or changes are
// among those validated.
NSMenu::NSMenu(std::string_view title) : menu_(new QMenu), title_(title) {
    showTitle();
    QObject::connect(menu_, &QMenu::aboutToShow, [this] {
        if (menuNeedsUpdate) {
            menuNeedsUpdate(*this);
        }
        if (autoenablesItems_) {
            update();
        }
    });
    QObject::connect(menu_, &QMenu::aboutToHide, [this] { closed(); });
}

// Each item owns its QAction and deletes it itself, so the actions are detached here before the
// QMenu goes.
NSMenu::~NSMenu() {
    for (const auto& item : items_) {
        menu_->removeAction(item->qAction());
    }
    delete menu_;
}

void NSMenu::setTitle(std::string_view title) {
    title_ = title;
    showTitle();
}

void NSMenu::setMnemonic(QChar letter) {
    mnemonic_ = letter;
    showTitle();
}

// Literal ampersands are doubled so Qt shows them. Then one '&' goes before the first
// case-insensitive match of the mnemonic, and with no match nothing is underlined. Example: "Save
// & Quit" with 'q' becomes "Save && &Quit".
void NSMenu::showTitle() {
    QString shown = QString::fromStdString(title_).replace('&', QStringLiteral("&&"));
    if (const qsizetype at =
            mnemonic_.isNull() ? -1 : shown.indexOf(mnemonic_, 0, Qt::CaseInsensitive);
        at >= 0) {
        shown.insert(at, '&');
    }
    menu_->setTitle(shown);
}

void NSMenu::addItem(std::shared_ptr<NSMenuItem> item) {
    insertItem(std::move(item), items_.size());
}

std::shared_ptr<NSMenuItem> NSMenu::addItem(std::string_view title, std::string action,
                                            std::string_view keyEquivalent) {
    auto item = std::make_shared<NSMenuItem>(
        title, std::move(action),
        QKeySequence(
            QString::fromUtf8(keyEquivalent.data(), static_cast<qsizetype>(keyEquivalent.size()))));
    addItem(item);
    return item;
}

// An item lives in one menu at most. It is taken out of its old menu, this one included, before
// the index, clamped to the end, is applied. Moving A of [A, B, C] to index 2 thus gives [B, C,
// A].
void NSMenu::insertItem(std::shared_ptr<NSMenuItem> item, std::size_t index) {
    if (!item) {
        return;
    }
    if (const auto previous = item->menu()) {
        previous->removeItem(item);
    }
    index = std::min(index, items_.size());
    QAction* before = index < items_.size() ? items_[index]->qAction() : nullptr;
    menu_->insertAction(before, item->qAction());
    item->menu_ = sharedAs<NSMenu>();
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void NSMenu::removeItem(const std::shared_ptr<NSMenuItem>& item) {
    const auto found = std::ranges::find(items_, item);
    if (found == items_.end()) {
        return;
    }
    menu_->removeAction(item->qAction());
    item->menu_.reset();
    items_.erase(found);
}

std::shared_ptr<NSMenuItem> NSMenu::itemWithTitle(std::string_view title) const {
    const auto found =
        std::ranges::find_if(items_, [&](const auto& i) { return i->title() == title; });
    return found == items_.end() ? nullptr : *found;
}

std::shared_ptr<NSMenuItem> NSMenu::itemWithAction(std::string_view action) const {
    const auto found =
        std::ranges::find_if(items_, [&](const auto& i) { return i->action() == action; });
    return found == items_.end() ? nullptr : *found;
}

void NSMenu::update() {
    // Iterates over a copy, since validation runs route code that may add or remove items.
    // Separators and items with submenus keep their state.
    for (const auto& item : std::vector(items_)) {
        if (item->isSeparatorItem() || item->submenu()) {
            continue;
        }
        item->setEnabled(item->validateThroughRoute());
    }
}

// Only the QActions are re-enabled; isEnabled() keeps the result of the last validation.
void NSMenu::closed() {
    // Shortcuts of disabled actions never fire; they are checked when they do.
    for (const auto& item : items_) {
        item->qAction()->setEnabled(true);
    }
}

} // namespace velmora
