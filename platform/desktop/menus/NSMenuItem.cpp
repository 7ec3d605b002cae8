// How a menu item sits on its QAction and sends and validates its action through the route.
#include "desktop/menus/NSMenuItem.hpp"

#include "desktop/menus/NSMenu.hpp"

#include <QAction>
#include <QMenu>

namespace velmora {

// The item owns its QAction and deletes it in its destructor, which also ends the connection
// capturing `this`.
NSMenuItem::NSMenuItem(std::string_view title, std::string action, QKeySequence keyEquivalent)
    : qAction_(new QAction(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())))),
      action_(std::move(action)), title_(title) {
    qAction_->setShortcut(keyEquivalent);
    // The shortcut works in any window of the application, panels included.
    qAction_->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(qAction_, &QAction::triggered, [this] {
        // Holds the item alive while its action runs, in case the action removes it from its menu
        // and drops the last owner.
        const auto keep = sharedAs<NSMenuItem>();
        sendThroughRoute();
    });
}

namespace {

// One route for all items, made on first use.
NSMenuItem::ActionRoute& installedRoute() {
    static NSMenuItem::ActionRoute route;
    return route;
}

} // namespace

void NSMenuItem::setActionRoute(ActionRoute route) {
    installedRoute() = std::move(route);
}

bool NSMenuItem::sendThroughRoute() {
    const auto& route = installedRoute();
    return route.send && route.send(*this);
}

bool NSMenuItem::validateThroughRoute() {
    const auto& route = installedRoute();
    return !route.validate || route.validate(*this);
}

NSMenuItem::~NSMenuItem() {
    delete qAction_;
}

// An item with no title, action or shortcut whose QAction is marked as a separator.
std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto item = std::make_shared<NSMenuItem>();
    item->qAction_->setSeparator(true);
    return item;
}

bool NSMenuItem::isSeparatorItem() const {
    return qAction_->isSeparator();
}

void NSMenuItem::setTitle(std::string_view title) {
    title_ = title;
    qAction_->setText(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
}

QKeySequence NSMenuItem::keyEquivalent() const {
    return qAction_->shortcut();
}

void NSMenuItem::setKeyEquivalent(const QKeySequence& keyEquivalent) {
    qAction_->setShortcut(keyEquivalent);
}

void NSMenuItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    qAction_->setEnabled(enabled);
}

// Once a state other than off is set, the action stays checkable, and it is checked only for on.
// So setState(1) then setState(0) leaves it checkable and unchecked.
void NSMenuItem::setState(NSControlStateValue state) {
    state_ = state;
    qAction_->setCheckable(state != NSControlStateValueOff || qAction_->isCheckable());
    qAction_->setChecked(state == NSControlStateValueOn);
}

void NSMenuItem::setSubmenu(std::shared_ptr<NSMenu> submenu) {
    submenu_ = std::move(submenu);
    // A null submenu detaches the QAction's menu.
    qAction_->setMenu(submenu_ ? submenu_->qMenu() : nullptr);
}

} // namespace velmora
