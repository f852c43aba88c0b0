// The development server's rebuild loop: rebuilds the website when its files change (seen
// through change events, and by a scan every interval), publishing each result to the open pages.
#pragma once

#include <ostream>

#include "devserver/state.h"

namespace quolm::devserver {

// Runs until `s.stopping` is set, then prints the shutdown line and sets `s.loop_done`. A
// newer change abandons the rebuild in progress and starts another.
void RebuildLoop(State& s, std::ostream& out);

}  // namespace quolm::devserver
