#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace velmora {

// The order of the application's windows by level, on X11: a window that
// waits for an answer (an alert, an open or save panel, a sheet, a window run
// modally) stands above the floating panels, which stand above the document
// windows. A window manager stacks by the hints set here; a panel it raises
// over a question (a click on its title bar) is put back under it. Without
// one, this does a manager's part: a window shown or clicked comes to the
// front of its level (a click also gives a document window the keys), and
// when the window with the keys goes, they go to the key window or the front
// document or welcome window. Main thread only.
class WindowStacking : public QObject, public QAbstractNativeEventFilter {
public:
    static WindowStacking& shared();

    // Whether a window manager runs on the display (one that says so, as
    // every current one does); false off X11.
    static bool windowManagerRuns();
    // The front window that can be main and is in the window manager's full screen.
    static QWidget* fullScreenWindow();
    // Keeps a panel brought to the front, or a window that waits for an
    // answer, over the full-screen window, whose layer would hide it
    // otherwise; with none, over all of the application's windows.
    static void floatOver(QWidget& window, QWidget* fullScreenWindow);
    // Minimises the window, or brings it back, through the window manager,
    // its zoom kept: Qt's own change of state asks the manager to unzoom a
    // maximised window on the way, both ways. False without a manager, or off X11.
    static bool setMinimized(QWidget& window, bool minimized);
    // Levels, lowest first: 0 normal, 1 floating, 2 waits for an answer, 3 a menu or tip.
    static int level(const QWidget& window);
    // A window came to the front: the levels above it are put back over it,
    // once the events of this turn are handled.
    void orderChanged();

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    WindowStacking();
    void shown(QWidget& window);
    void hidden(QWidget& window);
    void pressed(QWidget& window);
    bool managerRuns();
    void restack();
    void giveKeysBackLater();
    void giveKeysBack();

    std::uint32_t stackingAtom_ = 0;
    std::uint32_t checkAtom_ = 0;
    // Whether a manager runs, and the window it names, until told of a change.
    std::optional<bool> managerRuns_;
    std::uint32_t checkWindow_ = 0;
    // The order last put right, bottom to top.
    std::vector<QWidget*> lastRestacked_;
    bool restackQueued_ = false;
    bool keysQueued_ = false;
};

} // namespace velmora
