// korvastrum-sprite-maker: turns the text pixel maps of a sprite sheet into
// the game's BMP sprite files.
//
//   korvastrum-sprite-maker SHEET OUTPUT_DIR
//
// The sheet is plain text. '#' starts a comment line; blank lines are
// ignored outside maps. Three kinds of blocks:
//
//   palette NAME            one colour per line: a single character, then
//   C R G B  [words...]     red, green and blue from 0 to 255, then any
//   end                     description
//
//   map NAME WIDTH HEIGHT   HEIGHT rows of exactly WIDTH characters, top row
//   ...rows...              first; every character must be in the palette
//   end                     the sprite is drawn with
//
//   sprite FILE MAP PALETTE one output file: MAP painted with PALETTE
//
//   icon FILE MAP PALETTE SIZE
//                           a SIZE x SIZE picture of a square MAP painted with
//                           PALETTE, for the desktop's icon
//
// Every sprite file written is a 24-bit uncompressed BMP with a 40-byte info
// header, rows stored bottom-up and padded to 4 bytes, 2835 pixels per metre.
// Every icon is an 8-bit RGBA PNG: pixels in the mask colour (255, 0, 255)
// are transparent, and each icon pixel is the average of the map area it
// covers (opaque colours weighted by how much of it they cover), so whole
// multiples of the map's size repeat its pixels unblurred.
// Exit status 0 when every sprite was written; 1 with a message naming the
// sheet line for any fault in the sheet or a file that cannot be written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/png_writer.h"

namespace {

struct Colour {
    uint8_t r, g, b;
};

struct Palette {
    std::map<char, Colour> colours;
};

struct PixelMap {
    int width = 0;
    int height = 0;
    std::vector<std::string> rows;
    int firstLine = 0;
};

struct SpriteEntry {
    std::string file;
    std::string map;
    std::string palette;
    int size = 0;  // icons only: the picture's width and height
    int line = 0;
};

struct Sheet {
    std::map<std::string, Palette> palettes;
    std::map<std::string, PixelMap> maps;
    std::vector<SpriteEntry> sprites;
    std::vector<SpriteEntry> icons;
};

bool failAt(const std::string& sheet, int line, const std::string& why) {
    std::fprintf(stderr, "korvastrum-sprite-maker: %s:%d: %s\n", sheet.c_str(), line, why.c_str());
    return false;
}

bool parseByte(const std::string& text, uint8_t* out) {
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

bool parseSheet(const std::string& path, Sheet* sheet) {
    std::ifstream in(path);
    if (!in) return failAt(path, 0, "cannot be read");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        std::istringstream words(lines[i]);
        std::string keyword;
        if (!(words >> keyword) || keyword[0] == '#') continue;
        if (keyword == "palette") {
            std::string name;
            if (!(words >> name)) return failAt(path, lineNo, "palette needs a name");
            Palette palette;
            for (++i;; ++i) {
                if (i >= lines.size()) return failAt(path, lineNo, "palette without end");
                std::istringstream entry(lines[i]);
                std::string ch, r, g, b;
                if (!(entry >> ch) || ch == "#") continue;
                if (ch == "end") break;
                Colour c{};
                if (ch.size() != 1 || !(entry >> r >> g >> b) || !parseByte(r, &c.r) || !parseByte(g, &c.g) ||
                    !parseByte(b, &c.b))
                    return failAt(path, static_cast<int>(i) + 1, "expected: CHARACTER RED GREEN BLUE");
                if (!palette.colours.emplace(ch[0], c).second)
                    return failAt(path, static_cast<int>(i) + 1, "character given twice");
            }
            sheet->palettes[name] = palette;
        } else if (keyword == "map") {
            std::string name;
            PixelMap map;
            if (!(words >> name >> map.width >> map.height) || map.width <= 0 || map.height <= 0 ||
                map.width > 1024 || map.height > 1024)
                return failAt(path, lineNo, "expected: map NAME WIDTH HEIGHT");
            map.firstLine = lineNo + 1;
            for (int row = 0; row < map.height; ++row) {
                ++i;
                if (i >= lines.size()) return failAt(path, lineNo, "map has fewer rows than its height");
                if (static_cast<int>(lines[i].size()) != map.width)
                    return failAt(path, static_cast<int>(i) + 1, "row is not " + std::to_string(map.width) + " characters wide");
                map.rows.push_back(lines[i]);
            }
            ++i;
            if (i >= lines.size() || lines[i] != "end")
                return failAt(path, static_cast<int>(i) + 1, "expected end after the map's rows");
            sheet->maps[name] = map;
        } else if (keyword == "sprite") {
            SpriteEntry sprite;
            sprite.line = lineNo;
            if (!(words >> sprite.file >> sprite.map >> sprite.palette))
                return failAt(path, lineNo, "expected: sprite FILE MAP PALETTE");
            sheet->sprites.push_back(sprite);
        } else if (keyword == "icon") {
            SpriteEntry icon;
            icon.line = lineNo;
            if (!(words >> icon.file >> icon.map >> icon.palette >> icon.size) || icon.size <= 0 || icon.size > 1024)
                return failAt(path, lineNo, "expected: icon FILE MAP PALETTE SIZE (1 to 1024)");
            sheet->icons.push_back(icon);
        } else {
            return failAt(path, lineNo, "unknown keyword \"" + keyword + "\"");
        }
    }
    return true;
}

void putLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> encodeBmp(const PixelMap& map, const Palette& palette) {
    const uint32_t rowBytes = (static_cast<uint32_t>(map.width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(map.height);
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    putLittleEndian(out, 14 + 40 + imageBytes, 4);  // file size
    putLittleEndian(out, 0, 4);                     // reserved
    putLittleEndian(out, 14 + 40, 4);               // pixel data offset
    putLittleEndian(out, 40, 4);                    // info header size
    putLittleEndian(out, static_cast<uint32_t>(map.width), 4);
    putLittleEndian(out, static_cast<uint32_t>(map.height), 4);  // positive: bottom-up
    putLittleEndian(out, 1, 2);                     // planes
    putLittleEndian(out, 24, 2);                    // bits per pixel
    putLittleEndian(out, 0, 4);                     // no compression
    putLittleEndian(out, imageBytes, 4);
    putLittleEndian(out, 2835, 4);                  // 72 dpi
    putLittleEndian(out, 2835, 4);
    putLittleEndian(out, 0, 4);                     // colours used
    putLittleEndian(out, 0, 4);                     // important colours
    for (int y = map.height - 1; y >= 0; --y) {
        for (char ch : map.rows[static_cast<size_t>(y)]) {
            const Colour c = palette.colours.at(ch);
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
        }
        for (uint32_t pad = static_cast<uint32_t>(map.width) * 3; pad < rowBytes; ++pad) out.push_back(0);
    }
    return out;
}

// The map and palette an entry names, with every character of the map in the
// palette; false (and a message) otherwise.
bool findArt(const std::string& sheetPath, const Sheet& sheet, const SpriteEntry& entry, const PixelMap** map,
             const Palette** palette) {
    const auto m = sheet.maps.find(entry.map);
    if (m == sheet.maps.end()) return failAt(sheetPath, entry.line, "no map named " + entry.map);
    const auto p = sheet.palettes.find(entry.palette);
    if (p == sheet.palettes.end()) return failAt(sheetPath, entry.line, "no palette named " + entry.palette);
    for (int y = 0; y < m->second.height; ++y)
        for (char ch : m->second.rows[static_cast<size_t>(y)])
            if (p->second.colours.count(ch) == 0)
                return failAt(sheetPath, m->second.firstLine + y,
                              std::string("character '") + ch + "' is not in palette " + entry.palette);
    *map = &m->second;
    *palette = &p->second;
    return true;
}

bool writeSprite(const std::string& sheetPath, const Sheet& sheet, const SpriteEntry& sprite,
                 const std::string& outputDir) {
    const PixelMap* map = nullptr;
    const Palette* palette = nullptr;
    if (!findArt(sheetPath, sheet, sprite, &map, &palette)) return false;
    const std::vector<uint8_t> bytes = encodeBmp(*map, *palette);
    const std::string path = outputDir + "/" + sprite.file;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return failAt(sheetPath, sprite.line, "cannot write " + path);
    return true;
}

// How much of map pixel `source` (of mapSize) lies under icon pixel `target`
// (of iconSize), in 1 / iconSize of a map pixel.
int overlap(int source, int target, int mapSize, int iconSize) {
    const int from = std::max(source * iconSize, target * mapSize);
    const int to = std::min((source + 1) * iconSize, (target + 1) * mapSize);
    return std::max(0, to - from);
}

// The icon's pixels, 0xAARRGGBB, rows top first.
std::vector<uint32_t> paintIcon(const PixelMap& map, const Palette& palette, int size) {
    const int n = map.width;
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Sums over the covered map pixels, each weighted by its covered area.
            uint64_t covered = 0, red = 0, green = 0, blue = 0;
            for (int sy = y * n / size; sy < n && sy * size < (y + 1) * n; ++sy) {
                for (int sx = x * n / size; sx < n && sx * size < (x + 1) * n; ++sx) {
                    const Colour c = palette.colours.at(map.rows[static_cast<size_t>(sy)][static_cast<size_t>(sx)]);
                    if (c.r == 255 && c.g == 0 && c.b == 255) continue;  // the mask: transparent
                    const uint64_t weight = static_cast<uint64_t>(overlap(sx, x, n, size)) *
                                            static_cast<uint64_t>(overlap(sy, y, n, size));
                    covered += weight;
                    red += weight * c.r;
                    green += weight * c.g;
                    blue += weight * c.b;
                }
            }
            if (covered == 0) continue;  // fully transparent, stored as 0
            const uint64_t whole = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
            const auto average = [covered](uint64_t sum) { return static_cast<uint32_t>((sum + covered / 2) / covered); };
            const uint32_t alpha = static_cast<uint32_t>((covered * 255 + whole / 2) / whole);
            pixels[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] =
                alpha << 24 | average(red) << 16 | average(green) << 8 | average(blue);
        }
    }
    return pixels;
}

bool writeIcon(const std::string& sheetPath, const Sheet& sheet, const SpriteEntry& icon,
               const std::string& outputDir) {
    const PixelMap* map = nullptr;
    const Palette* palette = nullptr;
    if (!findArt(sheetPath, sheet, icon, &map, &palette)) return false;
    if (map->width != map->height) return failAt(sheetPath, icon.line, "an icon needs a square map");
    const std::vector<uint32_t> pixels = paintIcon(*map, *palette, icon.size);
    const std::string path = outputDir + "/" + icon.file;
    std::string error;
    if (!writePngFile(path.c_str(), encodePng(pixels.data(), icon.size, icon.size, icon.size, true), &error))
        return failAt(sheetPath, icon.line, "cannot write " + path + ": " + error);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvastrum-sprite-maker SHEET OUTPUT_DIR\n");
        return 1;
    }
    Sheet sheet;
    if (!parseSheet(argv[1], &sheet)) return 1;
    if (sheet.sprites.empty()) return failAt(argv[1], 0, "no sprite lines") ? 0 : 1;
    for (const SpriteEntry& sprite : sheet.sprites)
        if (!writeSprite(argv[1], sheet, sprite, argv[2])) return 1;
    for (const SpriteEntry& icon : sheet.icons)
        if (!writeIcon(argv[1], sheet, icon, argv[2])) return 1;
    return 0;
}
