// The beep that tells the user an action was refused, and its stand-in for tests.
#pragma once

#include <functional>

namespace velmora {

void NSBeep();

// Tests count beeps instead of sounding them; an empty handler restores the sound.
void setBeepHandler(std::function<void()> handler);

} // namespace velmora
