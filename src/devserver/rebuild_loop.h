// The development server's rebuild loop: scans the website's files every interval and
// rebuilds what changed, publishing each result to the open pages.
#pragma once

#include <ostream>

#include "devserver/state.h"

namespace quolm::devserver {

// Runs until `s.stopping` is set, then prints the shutdown line and sets `s.loop_done`.
void RebuildLoop(State& s, std::ostream& out);

}  // namespace quolm::devserver
