/*
 * Chooses a reader by the end of the name, without opening the file itself. Only a null name and
 * an unknown ending are reported here; otherwise the chosen reader fills the reason.
 */
#include "image/load_image.h"

#include <cstring>

#include "image/bmp.h"
#include "image/jpeg.h"
#include "image/png/png.h"

namespace {

// The last three characters of the name (all of it when shorter), ASCII
// letters lower-cased, equal `ending`.
bool endsWith(const char* fileName, const char* ending) {
    size_t length = std::strlen(fileName);
    // "photo.PNG" has 9 characters, so the tail starts at index 6.
    const char* tail = fileName + (length > 3 ? length - 3 : 0);
    char lowered[4] = {};
    for (size_t i = 0; i < 3 && tail[i] != '\0'; ++i) {
        char c = tail[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::strcmp(lowered, ending) == 0;
}

}  // namespace

Image* loadImage(const char* fileName, LoadReason* why) {
    if (fileName == nullptr) {
        setLoadReason(why, LoadFailure::NoFileName);
        return nullptr;
    }
    if (endsWith(fileName, "bmp")) return loadBmp(fileName, why);
    // The cast holds because FullHeader lays the block out as an Image.
    if (endsWith(fileName, "png"))
        return static_cast<Image*>(loadPng(fileName, PngLayout::FullHeader, why));
    if (endsWith(fileName, "jpg")) return loadJpeg(fileName, why);
    setLoadReason(why, LoadFailure::UnknownFileType);
    return nullptr;
}
