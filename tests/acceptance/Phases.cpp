/*
 * Picks the function for the phase named by the driver and runs it once the program's event loop
 * is up. An unknown name, or a loop that has not started within 60 seconds, records a failure and
 * asks the program to terminate.
 */
#include "acceptance/Phases.hpp"

#include "acceptance/Driver.hpp"
#include "desktop/application/NSApplication.hpp"

#include <map>
#include <string>

namespace velmora::acceptance {

void runPhase(Driver& driver) {
    // Built once; each key is the phase name given for one launch.
    static const std::map<std::string, void (*)(Driver&)> phases = {
        {"session", sessionPhase},
        {"relaunch", relaunchPhase},
        {"crash", crashPhase},
        {"after-crash", afterCrashPhase},
        {"kill", killPhase},
        {"after-kill", afterKillPhase},
        {"autosave-kill", autosaveKillPhase},
        {"after-autosave-kill", afterAutosaveKillPhase},
        {"flat-kill", flatKillPhase},
        {"after-flat-kill", afterFlatKillPhase},
        {"windows-first-run", windowsFirstRunPhase},
        {"windows-relaunch", windowsRelaunchPhase},
        {"windows-traps", windowsTrapsPhase},
        {"bare-windows", bareWindowsPhase},
        {"lifecycle", lifecyclePhase},
    };
    const auto phase = phases.find(driver.phase());
    // The checks short-circuit, so an unknown phase never waits for the event loop.
    if (!driver.check(phase != phases.end(), "phase " + driver.phase() + " exists") ||
        !driver.check(driver.waitUntil([] { return NSApplication::shared().isRunning(); }, 60),
                      "the program runs its event loop")) {
        // Posted rather than waited on, so the driver thread does not block on the termination
        // call.
        driver.post([] { NSApplication::shared().terminate(); });
        return;
    }
    driver.pause(1.0);
    phase->second(driver);
}

} // namespace velmora::acceptance
