/*
 * Settles the process's working folder so that bare sprite names resolve in it. The folder is
 * taken whole: with four files here and the other three in the installed folder, neither is
 * complete and nothing changes. Failures are collected as error codes and end up as text in the
 * result.
 */
#include "game/sprite_folder.h"

#include <system_error>

#include "game/playfield.h"

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

std::string shown(const fs::path& folder) {
    return folder.empty() ? std::string("the working folder") : folder.string();
}

std::string missingIn(const fs::path& folder, const std::vector<std::string>& missing) {
    return "missing in " + shown(folder) + ": " + joined(missing);
}

}  // namespace

std::vector<std::string> missingSpriteFiles(const fs::path& folder) {
    std::vector<std::string> missing;
    for (const char* name : SPRITE_FILES) {
        std::error_code ec;
        // With the error code, a path that cannot be examined counts as missing instead of
        // throwing.
        if (!fs::is_regular_file(folder / name, ec)) missing.emplace_back(name);
    }
    return missing;
}

fs::path executableFolder(const char* argv0) {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // Only an argv0 with a slash names a place; a bare name was found through the search path and
    // tells nothing. A relative one is resolved against the current folder: bin/game started in
    // /opt/demo gives /opt/demo/bin.
    if (ec && argv0 != nullptr && std::string(argv0).find('/') != std::string::npos) {
        ec.clear();
        program = fs::weakly_canonical(fs::absolute(argv0, ec), ec);
    }
    if (ec || program.empty()) return {};
    return program.parent_path();
}

SpriteFolder settleSpriteFolder(const fs::path& installed) {
    std::error_code ec;
    SpriteFolder result;
    result.folder = fs::current_path(ec);
    // Asking for "." rather than result.folder keeps the test working when the current path could
    // not be read.
    const std::vector<std::string> missingHere = missingSpriteFiles(".");
    if (missingHere.empty()) return result;

    const std::string prefix = "not all seven sprite files were found, so those pictures stay invisible; ";
    if (installed.empty()) {
        result.problem = prefix + missingIn(result.folder, missingHere) +
                         "; the installed data folder is not known (the game's own path cannot be read)";
        return result;
    }
    const std::vector<std::string> missingThere = missingSpriteFiles(installed);
    if (!missingThere.empty()) {
        result.problem = prefix + missingIn(result.folder, missingHere) + "; " + missingIn(installed, missingThere);
        return result;
    }
    fs::current_path(installed, ec);
    if (ec) {
        result.problem = prefix + missingIn(result.folder, missingHere) + "; cannot change to " +
                         installed.string() + ": " + ec.message();
        return result;
    }
    // Read back after the change, so the result is the actual working folder even if `installed`
    // was relative.
    result.folder = fs::current_path(ec);
    return result;
}
