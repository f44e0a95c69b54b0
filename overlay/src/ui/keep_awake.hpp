#pragma once
// Controllers are read inside frames, so frames must keep coming while the overlay is hidden
// or covered by a game. macOS slows down the timers of an application whose windows are out
// of sight (App Nap); this asks it not to, for the life of the process. Elsewhere nothing
// throttles a background process this way and the call does nothing.

namespace tovaro::overlay::ui {

void keep_frames_coming();

}  // namespace tovaro::overlay::ui
