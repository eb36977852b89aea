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
// Every file written is a 24-bit uncompressed BMP with a 40-byte info header,
// rows stored bottom-up and padded to 4 bytes, 2835 pixels per metre.
// Exit status 0 when every sprite was written; 1 with a message naming the
// sheet line for any fault in the sheet or a file that cannot be written.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
    int line = 0;
};

struct Sheet {
    std::map<std::string, Palette> palettes;
    std::map<std::string, PixelMap> maps;
    std::vector<SpriteEntry> sprites;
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

bool writeSprite(const std::string& sheetPath, const Sheet& sheet, const SpriteEntry& sprite,
                 const std::string& outputDir) {
    const auto map = sheet.maps.find(sprite.map);
    if (map == sheet.maps.end()) return failAt(sheetPath, sprite.line, "no map named " + sprite.map);
    const auto palette = sheet.palettes.find(sprite.palette);
    if (palette == sheet.palettes.end()) return failAt(sheetPath, sprite.line, "no palette named " + sprite.palette);
    for (int y = 0; y < map->second.height; ++y)
        for (char ch : map->second.rows[static_cast<size_t>(y)])
            if (palette->second.colours.count(ch) == 0)
                return failAt(sheetPath, map->second.firstLine + y,
                              std::string("character '") + ch + "' is not in palette " + sprite.palette);
    const std::vector<uint8_t> bytes = encodeBmp(map->second, palette->second);
    const std::string path = outputDir + "/" + sprite.file;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return failAt(sheetPath, sprite.line, "cannot write " + path);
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
    return 0;
}
