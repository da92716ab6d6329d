#pragma once
// How many files (sockets included) the process may hold open.

namespace beaconry {

// Raises the soft limit to the hard one, so that a burst of connections does
// not leave the program unable to open its own files; returns the soft limit
// now in force (0 when unknown).
long raise_open_files_limit();

// The soft limit now in force (0 when unknown).
long open_files_limit();

}  // namespace beaconry
