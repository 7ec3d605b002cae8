// How the undo manager opens and closes groups, runs entries and names them for the menus.
#include "desktop/undo/UndoManager.hpp"

#include "desktop/base/EventLoopTurn.hpp"
#include "desktop/base/NotificationCenter.hpp"
#include "foundation/FatalError.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

namespace velmora {

namespace {

// Compares control blocks rather than stored pointers. An action matches its target even through
// an aliasing pointer, and even after the target has expired.
bool sameOwner(const std::weak_ptr<void>& a, const std::shared_ptr<void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

// Pending end-of-turn callbacks hold only a weak reference to self_. When the manager is
// destroyed, that reference expires and the callbacks do nothing.
UndoManager::UndoManager() : self_(std::make_shared<UndoManager*>(this)) {}

UndoManager::~UndoManager() = default;

void UndoManager::beginUndoGrouping() {
    // While undoing or redoing, no group opens. The depth only counts begins so that the handlers'
    // ends balance, and all their registrations go to collecting_ as one entry.
    if (state_ != State::idle) {
        ++collectingDepth_;
        return;
    }
    // An explicit group with nothing open first gets an event group around it, so it closes with
    // the turn. For example, begin and end in one turn take open_ from size 1 to 2 and back to 1,
    // and endTurn then closes the entry.
    if (open_.empty() && groupsByEvent_) {
        openEventGroup();
    }
    openGroup();
}

void UndoManager::endUndoGrouping() {
    if (state_ != State::idle) {
        if (collectingDepth_ == 0) {
            fatalError("endUndoGrouping without a matching beginUndoGrouping");
        }
        --collectingDepth_;
        return;
    }
    if (open_.empty()) {
        fatalError("endUndoGrouping without a matching beginUndoGrouping");
    }
    // With only the outermost group open, ending it pushes it straight to the undo stack.
    if (open_.size() == 1) {
        closeTopLevel();
        return;
    }
    post(willCloseUndoGroupNotification);
    Group nested = std::move(open_.back());
    open_.pop_back();
    auto& outer = open_.back().actions;
    // The nested group's actions go after the outer group's actions, so run() reverses them in one
    // overall order.
    std::ranges::move(nested.actions, std::back_inserter(outer));
    // endTurn left the event group open while the nested group lasted, for example during a drag.
    // Back to the event group alone, another look is scheduled.
    if (open_.size() == 1 && openedByEvent_) {
        scheduleTurnEnd();
    }
}

void UndoManager::registerSeparateEntry(const std::function<void()>& registrations) {
    if (state_ != State::idle) {
        registrations();
        return;
    }
    // The groups open now go back as they were, also when `registrations` throws.
    struct Restore {
        UndoManager& manager;
        std::vector<Group> open;
        bool openedByEvent;
        ~Restore() {
            manager.open_ = std::move(open);
            manager.openedByEvent_ = openedByEvent;
        }
    } restore{*this, std::exchange(open_, {}), std::exchange(openedByEvent_, false)};
    openGroup();
    registrations();
    // The registrations' own begins and ends must cancel out, leaving just the group opened here.
    if (open_.size() != 1) {
        fatalError("Unbalanced undo groups in a separate entry");
    }
    closeTopLevel();
}

void UndoManager::openGroup() {
    open_.emplace_back();
    post(didOpenUndoGroupNotification);
}

void UndoManager::openEventGroup() {
    openGroup();
    openedByEvent_ = true;
    scheduleTurnEnd();
}

// A group without actions is dropped. Will-close is posted for it, but did-close is not.
void UndoManager::closeTopLevel() {
    post(willCloseUndoGroupNotification);
    Group group = std::move(open_.back());
    open_.pop_back();
    openedByEvent_ = false;
    if (!group.actions.empty()) {
        push(undoStack_, std::move(group));
        post(didCloseUndoGroupNotification);
    }
}

void UndoManager::scheduleTurnEnd() {
    // At most one end-of-turn callback is pending at a time.
    if (turnEndPending_) {
        return;
    }
    turnEndPending_ = true;
    EventLoopTurn::afterCurrentTurn([weak = std::weak_ptr<UndoManager*>(self_)] {
        if (const auto self = weak.lock()) {
            (*self)->endTurn();
        }
    });
}

void UndoManager::endTurn() {
    turnEndPending_ = false;
    // A group still open inside it (a drag) keeps the event's group open; its
    // end schedules the next look.
    if (openedByEvent_ && open_.size() == 1) {
        closeTopLevel();
    }
}

void UndoManager::push(std::vector<Group>& stack, Group group) {
    stack.push_back(std::move(group));
    // Only the undo stack is limited, and the oldest entries are trimmed. With a limit of 3 and 4
    // entries, the first entry is erased.
    if (&stack == &undoStack_ && levelsOfUndo_ > 0 && stack.size() > levelsOfUndo_) {
        stack.erase(stack.begin(), stack.end() - static_cast<std::ptrdiff_t>(levelsOfUndo_));
    }
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levelsOfUndo_ = levels;
    // Lowering the limit trims at once; a limit of 0 keeps everything.
    if (levels > 0 && undoStack_.size() > levels) {
        undoStack_.erase(undoStack_.begin(),
                         undoStack_.end() - static_cast<std::ptrdiff_t>(levels));
    }
}

void UndoManager::registerUndoAction(const std::shared_ptr<void>& target,
                                     std::function<void(void*)> handler) {
    Action action{target, std::move(handler)};
    // Registrations made during undo or redo build the opposite entry and leave the redo stack
    // alone.
    if (state_ != State::idle) {
        collecting_.actions.push_back(std::move(action));
        return;
    }
    // With groupsByEvent off, every registration must be inside an explicit group.
    if (open_.empty()) {
        if (!groupsByEvent_) {
            fatalError("An undo action was registered outside any group");
        }
        openEventGroup();
    }
    open_.back().actions.push_back(std::move(action));
    // Any new edit makes the redo entries stale.
    redoStack_.clear();
}

bool UndoManager::canUndo() const {
    if (state_ != State::idle || open_.size() > 1) {
        return false;
    }
    // An unclosed event group with actions counts, because undo() closes it first.
    return !undoStack_.empty() || (open_.size() == 1 && !open_.front().actions.empty());
}

bool UndoManager::canRedo() const {
    return state_ == State::idle && open_.size() <= 1 && !redoStack_.empty();
}

void UndoManager::undo() {
    if (state_ != State::idle || open_.size() > 1) {
        return;
    }
    if (open_.size() == 1) {
        // Closing the open group first makes this turn's edits the entry that is undone.
        closeTopLevel();
    }
    if (undoStack_.empty()) {
        return;
    }
    post(willUndoChangeNotification);
    Group group = std::move(undoStack_.back());
    undoStack_.pop_back();
    try {
        run(std::move(group), State::undoing, redoStack_);
    } catch (...) {
        // Older entries build on the state that could not be restored, so they are all dropped.
        // run() has already put back what was done.
        undoStack_.clear();
        throw;
    }
    post(didUndoChangeNotification);
}

void UndoManager::redo() {
    if (state_ != State::idle || open_.size() > 1) {
        return;
    }
    if (open_.size() == 1) {
        closeTopLevel();
    }
    if (redoStack_.empty()) {
        return;
    }
    post(willRedoChangeNotification);
    Group group = std::move(redoStack_.back());
    redoStack_.pop_back();
    try {
        run(std::move(group), State::redoing, undoStack_);
    } catch (...) {
        redoStack_.clear();
        throw;
    }
    post(didRedoChangeNotification);
}

void UndoManager::stepFailedAfterwards(bool redo) {
    post(redo ? didFailRedoChangeNotification : didFailUndoChangeNotification);
}

void UndoManager::run(Group group, State state, std::vector<Group>& destination) {
    state_ = state;
    // The redo (or undo) entry starts with the undone entry's name.
    collecting_ = Group{{}, group.actionName};
    collectingDepth_ = 0;
    struct Restore {
        UndoManager& manager;
        ~Restore() { manager.state_ = State::idle; }
    } restore{*this};
    try {
        // Later actions are undone first.
        for (auto& action : std::views::reverse(group.actions)) {
            // An entry whose target is gone does nothing.
            if (const auto target = action.target.lock()) {
                action.handler(target.get());
            }
        }
    } catch (...) {
        putBackCollected();
        throw;
    }
    state_ = State::idle;
    Group made = std::move(collecting_);
    collecting_ = Group{};
    if (!made.actions.empty()) {
        push(destination, std::move(made));
    }
}

void UndoManager::putBackCollected() {
    const Group done = std::exchange(collecting_, Group{});
    // state_ is still undoing or redoing here, so the inverses' own registrations land in
    // collecting_ again and are then thrown away.
    for (const auto& action : std::views::reverse(done.actions)) {
        try {
            if (const auto target = action.target.lock()) {
                action.handler(target.get());
            }
        } catch (...) {
            // What cannot be put back stays as it is; the first failure is the one told.
        }
    }
    // Their own registrations are the entry undone again: none is kept.
    collecting_ = Group{};
}

// The outermost open group is the one that becomes the entry, so it takes the name rather than a
// nested group.
UndoManager::Group* UndoManager::namedGroup() {
    if (state_ != State::idle) {
        return &collecting_;
    }
    if (!open_.empty()) {
        return &open_.front();
    }
    if (!undoStack_.empty()) {
        return &undoStack_.back();
    }
    return nullptr;
}

void UndoManager::setActionName(const std::string& name) {
    if (Group* group = namedGroup()) {
        group->actionName = name;
    }
}

std::string UndoManager::undoActionName() const {
    // An open group only counts once it has actions, matching canUndo.
    if (open_.size() == 1 && !open_.front().actions.empty()) {
        return open_.front().actionName;
    }
    return undoStack_.empty() ? std::string() : undoStack_.back().actionName;
}

std::string UndoManager::redoActionName() const {
    return redoStack_.empty() ? std::string() : redoStack_.back().actionName;
}

std::string UndoManager::undoMenuTitle(const std::string& actionName) {
    // For example, "Move" gives "Undo Move", and an empty name gives "Undo".
    return actionName.empty() ? "Undo" : "Undo " + actionName;
}

std::string UndoManager::redoMenuTitle(const std::string& actionName) {
    return actionName.empty() ? "Redo" : "Redo " + actionName;
}

std::string UndoManager::undoMenuItemTitle() const {
    return undoMenuTitle(undoActionName());
}

std::string UndoManager::redoMenuItemTitle() const {
    return redoMenuTitle(redoActionName());
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    // Open groups stay open so that their ends still balance.
    for (auto& group : open_) {
        group.actions.clear();
    }
    collecting_.actions.clear();
}

void UndoManager::removeAllActionsOf(const std::shared_ptr<void>& target) {
    const auto strip = [&](Group& group) {
        std::erase_if(group.actions,
                      [&](const Action& action) { return sameOwner(action.target, target); });
    };
    // Entries emptied on the stacks are removed. Open groups and collecting_ stay, even when
    // empty, so that their ends still balance.
    for (auto* stack : {&undoStack_, &redoStack_}) {
        std::ranges::for_each(*stack, strip);
        std::erase_if(*stack, [](const Group& group) { return group.actions.empty(); });
    }
    std::ranges::for_each(open_, strip);
    strip(collecting_);
}

void UndoManager::post(const char* name) {
    // Each notification carries this manager as its object.
    NotificationCenter::defaultCenter().post(name, this);
}

} // namespace velmora
