// Where the seven sprite files are read from.
//
// loadSprites reads them by their bare names from the working folder. Before
// it runs, the game settles which folder that is: the working folder itself
// when it holds all seven files (a folder of home-made pictures, say), else
// the installed data folder when that one holds all seven. Where neither
// does, the game stays where it was started and plays on; the pictures of the
// missing files stay invisible.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// missingSpriteFiles: the names of SPRITE_FILES that are not files in
// `folder` (a link to a file counts), in the order loadSprites reads them.
std::vector<std::string> missingSpriteFiles(const std::filesystem::path& folder);

// executableFolder: the folder of the running program, from the system's
// link to it or else from argv0 when that names a path; empty when neither
// tells. Call it before the working folder changes.
std::filesystem::path executableFolder(const char* argv0);

struct SpriteFolder {
    std::filesystem::path folder;  // the working folder after the call (empty if unknown)
    std::string problem;           // empty when all seven files are there; else one line
                                   // naming the missing files and every folder looked in
};

// settleSpriteFolder: keeps the working folder when it holds all seven
// files; else changes into `installed` when that holds all seven (an empty
// path: no installed folder is known). Otherwise, or when the change fails,
// stays where it is and says why in `problem`. Prints nothing.
SpriteFolder settleSpriteFolder(const std::filesystem::path& installed);
