#pragma once
// What an install killed half-way (a crash, a forced quit, a power cut) left in the extensions
// folders: each start clears it, or puts back the previous version it holds, since the next
// install into that folder may never come.

namespace zerkavo {

// Starts clearing the user's and the machine-wide extensions folders on the blocking pool, and
// logs what it did; returns at once.
void start_clearing_interrupted_installs();

}  // namespace zerkavo
