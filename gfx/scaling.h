// Nearest-neighbour scaling of the screen picture onto a display of any size:
// the largest box of the picture's aspect that fits, centred, with black bars
// beside or above and below it. Pure arithmetic, shared by the window backend
// and its tests.
#pragma once

struct PictureBox {
    int x, y, width, height;
};

// The largest pictureWidth:pictureHeight box (at least 1 x 1) that fits a
// displayWidth x displayHeight area, centred in it (rounded down).
PictureBox fitPicture(int pictureWidth, int pictureHeight, int displayWidth, int displayHeight);

// The source index that destination index `dest` of `destSize` shows, for a
// source of `sourceSize`: floor(dest * sourceSize / destSize).
int sourceIndexFor(int dest, int destSize, int sourceSize);

// The first destination index that shows source index `source` (for
// source == sourceSize, destSize): ceil(source * destSize / sourceSize). The
// destinations of source s are firstDestIndexFor(s) .. firstDestIndexFor(s + 1) - 1.
int firstDestIndexFor(int source, int destSize, int sourceSize);
