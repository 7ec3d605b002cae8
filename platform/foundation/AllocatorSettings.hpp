#pragma once

namespace velmora {

// For a program that runs long sessions: blocks of a megabyte and more (a
// stroke's snapshots, encoded patches, decoded pictures) are mapped on their
// own and given back to the system when freed. The allocator would otherwise
// raise that bound as large blocks come and go and keep their space in its
// arenas, one per worker thread, where it stays resident long after the
// history that needed it has moved to its file. Call once, early in main().
void keepLargeBlocksOutOfTheHeap();

} // namespace velmora
