// `setupsim browse`: the setup pages in the terminal (ncurses), with the
// look and the keys of a notebook's setup screens.
#pragma once

namespace sim::browser {
class Session;
}

namespace setupsim {

// Runs the interactive browser over the session's running boot until the
// user leaves it; returns the program's exit status.
int RunBrowse(sim::browser::Session& session);

}  // namespace setupsim
