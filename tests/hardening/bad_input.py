#!/usr/bin/env python3
"""bad_input.py: runs korvastrum-replay and korvastrum-image on a table of bad
command lines, key scripts and picture files, and checks that each one ends
with the status its tool's contract gives and a clear message, never by a
signal or a sanitizer report.

    bad_input.py [--replay TOOL] [--image TOOL] --assets DIR [--markdown] [--wrap CMD]

Every case runs in a fresh folder holding the sprite files (which the replay
tool loads like the game) and the case's own files. --markdown prints the
table of what was tried and what each gave. Status 0 when every case gives
what it should, 1 otherwise. --wrap runs every tool under a command (for
example valgrind with its own log file), given as one string of words.
"""
import argparse
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

DIR = object()        # a file entry that is a directory
SAME_AS_GOOD_SPRITES = object()  # check: the frames equal a run with the real sprite files
FULL_DISK = object()   # stdout on /dev/full: every write fails with ENOSPC
CLOSED_PIPE = object() # stdout a pipe nobody reads: EPIPE, or SIGPIPE if not ignored
UNWRITABLE = object()  # a directory that nobody but root may write into

# --- picture files made here from the formats' rules ------------------------


def bmp(width, height, bits=24, compression=0, offset=54, data=b""):
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 0, 0, 0, 0)
    return header + info + data


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth=8, colour=6, data=None):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    if data is None:
        data = zlib.compress(b"\0" * 64)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", data) +
            png_chunk(b"IEND", b""))


# Fixed junk: the same bytes on every run.
JUNK = bytes((i * 73 + 41) % 256 for i in range(4096))
GOOD_BMP = bmp(2, 2, data=b"\x00\x00\xff" * 2 + b"\0\0" + b"\xff\x00\x00" * 2 + b"\0\0")


def replay_script(lines):
    return "".join(line + "\n" for line in lines).encode()


# --- the cases ---------------------------------------------------------------
#
# Each case: what is tried (for the table), the tool, its arguments (run in the
# case's folder), the files put there first, the expected status, a pattern
# the message on stderr must match, and whether stdout must stay empty.

USAGE_REPLAY = r"usage: korvastrum-replay SCRIPT"
USAGE_IMAGE = r"usage: korvastrum-image FILE"
NOT_A_CODE = r"is not a scan code \(a number from 0 to 127\)"


def case(what, tool, args, status, message, files=None, quiet_stdout=None, check=None, as_user=False,
         stdout=None, sprites=True):
    """as_user: the case relies on file permissions, which do not bind root;
    when this runs as root, the tool runs as the user nobody instead.
    stdout: None (captured), FULL_DISK (/dev/full) or CLOSED_PIPE (a pipe
    whose reading end is already closed).
    sprites: False leaves the game's sprite files out of the folder; `files`
    may also replace them."""
    return dict(what=what, tool=tool, args=args, status=status, message=message, files=files or {},
                stdout=stdout, sprites=sprites,
                quiet_stdout=(status == 2) if quiet_stdout is None else quiet_stdout,
                check=check, as_user=as_user)


def script_case(what, content, status, message, file_line=None):
    """A replay of the key script `content` in s.txt. A refused script's
    message must name the file and, when given, the line."""
    if file_line is not None:
        message = r"s\.txt:%d: .*" % file_line + message
    return case(what, "replay", ["s.txt"], status, message, files={"s.txt": content})


def frames(count):
    """A check that the run printed `count` frame lines."""
    def check(stdout, _folder):
        lines = stdout.decode(errors="replace").splitlines()
        if len(lines) != count:
            return "expected %d frame lines, got %d" % (count, len(lines))
        return None
    return check


def file_written(name, magic):
    def check(_stdout, folder):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            return "%s was not written" % name
        with open(path, "rb") as f:
            if not f.read(len(magic)) == magic:
                return "%s does not start with %r" % (name, magic)
        return None
    return check


def prints_size_masked(width, height):
    """A check that the tool printed this size and wrote x.pam of this size
    with every pixel MASK_COLOUR."""
    def check(stdout, folder):
        pitch = (width * 4 + 15) // 16 * 16  # an image block's rows: whole 16-byte units
        expected = '{"width":%d,"height":%d,"pitch":%d}' % (width, height, pitch)
        if stdout.decode(errors="replace").strip() != expected:
            return "printed %r, expected %r" % (stdout[:80], expected)
        with open(os.path.join(folder, "x.pam"), "rb") as f:
            pam = f.read()
        header, _, pixels = pam.partition(b"ENDHDR\n")
        if b"WIDTH %d\n" % width not in header or b"HEIGHT %d\n" % height not in header:
            return "x.pam has the header %r" % header
        if pixels != b"\xff\x00\xff\xff" * (width * height):
            return "x.pam is not all MASK_COLOUR"
        return None
    return check


THREE_TICKS = replay_script(["", "", ""])

# The seven sprite files the game (and the replay tool) load at start.
SPRITES = ["tank.bmp", "tank2.bmp", "tank3.bmp", "tank4.bmp", "ptica.bmp", "blok.bmp", "metak.bmp"]

# Both tanks fire and green drives forward: frames with every sprite in use, a
# round end and the next round.
PLAY = replay_script(["29 30 72"] * 80 + ["57"] + ["29 30"] * 20)


def broken_sprites(content):
    return dict({name: content for name in SPRITES}, **{"s.txt": PLAY})

REPLAY_CASES = [
    # Command lines.
    case("no arguments", "replay", [], 2, USAGE_REPLAY),
    case("two SCRIPTs", "replay", ["s.txt", "s.txt"], 2, r"only one SCRIPT", files={"s.txt": THREE_TICKS}),
    case("unknown option `--bogus`", "replay", ["--bogus", "s.txt"], 2, r"unknown option \"--bogus\"",
         files={"s.txt": THREE_TICKS}),
    case("option of binary bytes `-\\xff\\xfe`", "replay", [b"-\xff\xfe", "s.txt"], 2, r"unknown option",
         files={"s.txt": THREE_TICKS}),
    case("missing SCRIPT `nothing.txt`", "replay", ["nothing.txt"], 2, r"cannot read nothing\.txt: no such file"),
    case("SCRIPT name of binary bytes", "replay", [b"\xff\xfe\x01"], 2, r"cannot read .*: no such file"),
    case("a directory as SCRIPT", "replay", ["d"], 2, r"cannot read d: it is a directory", files={"d": DIR}),
    case("an unreadable SCRIPT (mode 000)", "replay", ["locked.txt"], 2, r"cannot read locked\.txt: Permission denied",
         files={"locked.txt": THREE_TICKS}, as_user=True),
    case("`--capture` with nothing after it", "replay", ["s.txt", "--capture"], 2, r"--capture needs",
         files={"s.txt": THREE_TICKS}),
    case("`--capture 1` without FILE", "replay", ["s.txt", "--capture", "1"], 2, r"--capture needs",
         files={"s.txt": THREE_TICKS}),
    case("`--capture 0 f.png`", "replay", ["s.txt", "--capture", "0", "f.png"], 2,
         r"\"0\" is not a presentation number", files={"s.txt": THREE_TICKS}),
    case("`--capture -1 f.png`", "replay", ["s.txt", "--capture", "-1", "f.png"], 2,
         r"\"-1\" is not a presentation number", files={"s.txt": THREE_TICKS}),
    case("`--capture abc f.png`", "replay", ["s.txt", "--capture", "abc", "f.png"], 2,
         r"\"abc\" is not a presentation number", files={"s.txt": THREE_TICKS}),
    case("`--capture 1e3 f.png`", "replay", ["s.txt", "--capture", "1e3", "f.png"], 2,
         r"\"1e3\" is not a presentation number", files={"s.txt": THREE_TICKS}),
    case("`--capture 0x10 f.png`", "replay", ["s.txt", "--capture", "0x10", "f.png"], 2,
         r"\"0x10\" is not a presentation number", files={"s.txt": THREE_TICKS}),
    case("`--capture` with a 30-digit N", "replay", ["s.txt", "--capture", "9" * 30, "f.png"], 2,
         r"is not a presentation number", files={"s.txt": THREE_TICKS}),
    case("`--capture 1 ''` (empty FILE)", "replay", ["s.txt", "--capture", "1", ""], 2, r"file name is empty",
         files={"s.txt": THREE_TICKS}),
    case("`--capture 1` into a missing folder", "replay", ["s.txt", "--capture", "1", "no/such/f.png"], 1,
         r"cannot write no/such/f\.png", files={"s.txt": THREE_TICKS}, quiet_stdout=False),
    case("`--capture 1` onto a directory", "replay", ["s.txt", "--capture", "1", "d"], 1, r"cannot write d",
         files={"s.txt": THREE_TICKS, "d": DIR}, quiet_stdout=False),
    case("`--capture 1` into a read-only folder", "replay", ["s.txt", "--capture", "1", "ro/f.png"], 1,
         r"cannot write ro/f\.png", files={"s.txt": THREE_TICKS, "ro": UNWRITABLE}, quiet_stdout=False,
         as_user=True),
    case("`--capture 1000` past the last presentation", "replay", ["s.txt", "--capture", "1000", "f.png"], 1,
         r"presentation 1000 never happened", files={"s.txt": THREE_TICKS}, quiet_stdout=False),
    case("`--capture 1 f.png` (a good one)", "replay", ["s.txt", "--capture", "1", "f.png"], 0, r"^$",
         files={"s.txt": THREE_TICKS}, check=file_written("f.png", b"\x89PNG\r\n\x1a\n")),
    # Script contents.
    script_case("empty script", b"", 2, r"s\.txt: no key lines"),
    script_case("only comments", b"# a\n# b\n", 2, r"s\.txt: no key lines"),
    script_case("token 128", b"30\n128\n", 2, r"\"128\" " + NOT_A_CODE, file_line=2),
    script_case("token 255", b"255\n", 2, r"\"255\" " + NOT_A_CODE, file_line=1),
    script_case("token -1", b"-1\n", 2, r"\"-1\" " + NOT_A_CODE, file_line=1),
    script_case("token -0", b"-0\n", 2, r"\"-0\" " + NOT_A_CODE, file_line=1),
    script_case("token +5", b"+5\n", 2, r"\"\+5\" " + NOT_A_CODE, file_line=1),
    script_case("token 1e3", b"1e3\n", 2, r"\"1e3\" " + NOT_A_CODE, file_line=1),
    script_case("token 0x10", b"0x10\n", 2, r"\"0x10\" " + NOT_A_CODE, file_line=1),
    script_case("token 3.0", b"3.0\n", 2, r"\"3\.0\" " + NOT_A_CODE, file_line=1),
    script_case("a 40-digit token", b"1" * 40 + b"\n", 2, r"\"1{24}\.\.\.\" " + NOT_A_CODE, file_line=1),
    script_case("a token of 2^64 + 30", b"18446744073709551646\n", 2, NOT_A_CODE, file_line=1),
    script_case("comma between codes `30,29`", b"30,29\n", 2, r"\"30,29\" " + NOT_A_CODE, file_line=1),
    script_case("Arabic-Indic digit three", "\u0663\n".encode(), 2, r"\\xD9\\xA3\" " + NOT_A_CODE, file_line=1),
    script_case("NUL byte inside a token `3\\0 4`", b"3\x00 4\n", 2, r"\"3\\x00\" " + NOT_A_CODE, file_line=1),
    script_case("a NUL byte alone", b"\n\x00\n", 2, r"\"\\x00\" " + NOT_A_CODE, file_line=2),
    script_case("4 KiB of binary bytes", JUNK, 2, NOT_A_CODE, file_line=1),
    script_case("bad token after a comment line", b"# keys\n30\n\n29 x\n", 2, r"\"x\" " + NOT_A_CODE, file_line=4),
    script_case("`#` after a blank, not at the line start", b"30\n #29\n", 2, r"\"#29\" " + NOT_A_CODE, file_line=2),
    script_case("a lone CR in a line `30\\r29`", b"30\r29\n", 2, r"\"30\\x0D29\" " + NOT_A_CODE, file_line=1),
    dict(script_case("CRLF line ends", b"30\r\n29\r\n\r\n", 0, r"^$"), check=frames(3)),
    dict(script_case("tabs, leading and trailing blanks, leading zeros", b"\t30  029\t\n 007 \n", 0, r"^$"),
         check=frames(2)),
    dict(script_case("no newline after the last line", b"30\n29", 0, r"^$"), check=frames(2)),
    dict(script_case("one line of 100,000 codes", b"30 " * 100000 + b"\n", 0, r"^$"), check=frames(1)),
    script_case("a 65 MiB script", b"\n" * (65 << 20), 2, r"s\.txt: larger than [0-9]+ MiB"),
    # Broken sprite files: the game plays on without the pictures.
    dict(case("all seven sprite files missing", "replay", ["s.txt"], 0, r"^$", files={"s.txt": PLAY},
              sprites=False), check=SAME_AS_GOOD_SPRITES),
    dict(case("all seven sprite files empty", "replay", ["s.txt"], 0, r"^$", files=broken_sprites(b"")),
         check=SAME_AS_GOOD_SPRITES),
    dict(case("all seven sprite files binary junk", "replay", ["s.txt"], 0, r"^$", files=broken_sprites(JUNK)),
         check=SAME_AS_GOOD_SPRITES),
    dict(case("all seven sprite files directories", "replay", ["s.txt"], 0, r"^$", files=broken_sprites(DIR)),
         check=SAME_AS_GOOD_SPRITES),
    dict(case("all seven sprites truncated to 60 bytes", "replay", ["s.txt"], 0, r"^$",
              files=broken_sprites(GOOD_BMP[:60])), check=SAME_AS_GOOD_SPRITES),
    dict(case("all seven sprites 2000 x 2000 headers alone", "replay", ["s.txt"], 0, r"^$",
              files=broken_sprites(bmp(2000, 2000))), check=SAME_AS_GOOD_SPRITES),
    # Output that cannot be written: the frames are lost, so success would be
    # a lie.
    case("stdout on a full disk (/dev/full)", "replay", ["s.txt"], 1, r"korvastrum-replay: .+",
         files={"s.txt": THREE_TICKS}, stdout=FULL_DISK),
    case("stdout a pipe already closed by its reader", "replay", ["s.txt"], 1, r"korvastrum-replay: .+",
         files={"s.txt": THREE_TICKS}, stdout=CLOSED_PIPE),
]

IMAGE_CASES = [
    # Command lines.
    case("no arguments", "image", [], 2, USAGE_IMAGE),
    case("two FILEs", "image", ["a.bmp", "a.bmp"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("unknown option `-x`", "image", ["a.bmp", "-x"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("option of binary bytes `-\\xff`", "image", ["a.bmp", b"-\xff"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`--rotate` without DEG", "image", ["a.bmp", "--rotate"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`--rotate abc`", "image", ["a.bmp", "--rotate", "abc"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`--rotate 1e3`", "image", ["a.bmp", "--rotate", "1e3"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`--rotate 0x10`", "image", ["a.bmp", "--rotate", "0x10"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`--rotate 2.5`", "image", ["a.bmp", "--rotate", "2.5"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`--rotate ''`", "image", ["a.bmp", "--rotate", ""], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`--rotate 2147483648` (past int)", "image", ["a.bmp", "--rotate", "2147483648"], 2, USAGE_IMAGE,
         files={"a.bmp": GOOD_BMP}),
    case("`--rotate` with 30 digits", "image", ["a.bmp", "--rotate", "9" * 30], 2, USAGE_IMAGE,
         files={"a.bmp": GOOD_BMP}),
    case("`--rotate` given twice", "image", ["a.bmp", "--rotate", "1", "--rotate", "2"], 2, USAGE_IMAGE,
         files={"a.bmp": GOOD_BMP}),
    case("`--rotate 2147483647`", "image", ["a.bmp", "--rotate", "2147483647"], 0, r"^$",
         files={"a.bmp": GOOD_BMP}),
    case("`--rotate -2147483648`", "image", ["a.bmp", "--rotate", "-2147483648"], 0, r"^$",
         files={"a.bmp": GOOD_BMP}),
    case("`-o` without OUT", "image", ["a.bmp", "-o"], 2, USAGE_IMAGE, files={"a.bmp": GOOD_BMP}),
    case("`-o` given twice", "image", ["a.bmp", "-o", "x.pam", "-o", "y.pam"], 2, USAGE_IMAGE,
         files={"a.bmp": GOOD_BMP}),
    # Outputs that cannot be written.
    case("`-o` into a missing folder", "image", ["a.bmp", "-o", "no/such/x.pam"], 1,
         r"cannot write no/such/x\.pam: No such file", files={"a.bmp": GOOD_BMP}),
    case("`-o` onto a directory", "image", ["a.bmp", "-o", "d"], 1, r"cannot write d: Is a directory",
         files={"a.bmp": GOOD_BMP, "d": DIR}),
    case("`-o` into a read-only folder", "image", ["a.bmp", "-o", "ro/x.pam"], 1,
         r"cannot write ro/x\.pam: Permission denied", files={"a.bmp": GOOD_BMP, "ro": UNWRITABLE}, as_user=True),
    case("`-o /dev/full` (disk full)", "image", ["a.bmp", "-o", "/dev/full"], 1,
         r"cannot write /dev/full: No space left", files={"a.bmp": GOOD_BMP}),
    case("stdout on a full disk (/dev/full)", "image", ["a.bmp"], 1, r"korvastrum-image: .+",
         files={"a.bmp": GOOD_BMP}, stdout=FULL_DISK),
    case("stdout a pipe already closed by its reader", "image", ["a.bmp"], 1, r"korvastrum-image: .+",
         files={"a.bmp": GOOD_BMP}, stdout=CLOSED_PIPE),
    case("`-o x.pam` (a good one)", "image", ["a.bmp", "-o", "x.pam"], 0, r"^$", files={"a.bmp": GOOD_BMP},
         check=file_written("x.pam", b"P7\n")),
    # Files that cannot be loaded.
    case("missing FILE", "image", ["nothing.bmp"], 1, r"cannot load nothing\.bmp"),
    case("empty FILE name ''", "image", [""], 1, r"cannot load : the name ends in none"),
    case("FILE name of binary bytes", "image", [b"\xff\xfe.bmp"], 1, r"cannot load"),
    case("a directory named d.bmp", "image", ["d.bmp"], 1, r"cannot load d\.bmp", files={"d.bmp": DIR}),
    case("a directory named d.png", "image", ["d.png"], 1, r"cannot load d\.png", files={"d.png": DIR}),
    case("a directory named d.jpg", "image", ["d.jpg"], 1, r"cannot load d\.jpg", files={"d.jpg": DIR}),
    case("an unreadable a.bmp (mode 000)", "image", ["locked.bmp"], 1, r"cannot load locked\.bmp",
         files={"locked.bmp": GOOD_BMP}, as_user=True),
    case("empty e.bmp", "image", ["e.bmp"], 1, r"cannot load e\.bmp", files={"e.bmp": b""}),
    case("empty e.png", "image", ["e.png"], 1, r"cannot load e\.png", files={"e.png": b""}),
    case("empty e.jpg", "image", ["e.jpg"], 1, r"cannot load e\.jpg", files={"e.jpg": b""}),
    case("binary junk as j.bmp", "image", ["j.bmp"], 1, r"cannot load j\.bmp", files={"j.bmp": JUNK}),
    case("binary junk as j.png", "image", ["j.png"], 1, r"cannot load j\.png", files={"j.png": JUNK}),
    case("binary junk as j.jpg", "image", ["j.jpg"], 1, r"cannot load j\.jpg", files={"j.jpg": JUNK}),
    case("JPEG start marker then junk", "image", ["j.jpg"], 1, r"cannot load j\.jpg",
         files={"j.jpg": b"\xff\xd8\xff\xe0" + JUNK}),
    case("a good BMP named a.txt", "image", ["a.txt"], 1, r"cannot load a\.txt", files={"a.txt": GOOD_BMP}),
    case("a good BMP named a.bmp.gz", "image", ["a.bmp.gz"], 1, r"cannot load a\.bmp\.gz", files={"a.bmp.gz": GOOD_BMP}),
    case("a good BMP named A.BMP", "image", ["A.BMP"], 0, r"^$", files={"A.BMP": GOOD_BMP}),
    case("/dev/null as FILE", "image", ["/dev/null"], 1, r"cannot load /dev/null"),
    # Headers with huge numbers, sizes that do not fit.
    case("BMP of 2^31-1 x 2^31-1 pixels", "image", ["h.bmp"], 1, r"cannot load h\.bmp",
         files={"h.bmp": bmp(0x7FFFFFFF, 0x7FFFFFFF, data=b"\0" * 64)}),
    case("BMP of 30000 x 30000 pixels, 64 bytes of data", "image", ["h.bmp"], 1, r"cannot load h\.bmp",
         files={"h.bmp": bmp(30000, 30000, data=b"\0" * 64)}),
    case("BMP of width -5, height -2^31", "image", ["h.bmp"], 1, r"cannot load h\.bmp",
         files={"h.bmp": bmp(-5, -0x80000000, data=b"\0" * 64)}),
    # A refused BMP whose header sizes are positive loads as an image of that
    # size filled with MASK_COLOUR (red 255, green 0, blue 255, alpha 255).
    case("BMP with a data offset of 2^32-1 (refused)", "image", ["h.bmp", "-o", "x.pam"], 0, r"^$",
         files={"h.bmp": bmp(2, 2, offset=0xFFFFFFFF, data=b"\0" * 16)},
         check=prints_size_masked(2, 2)),
    case("BMP header alone, 4000 x 4000, 16 bits", "image", ["h.bmp", "-o", "x.pam"], 0, r"^$",
         files={"h.bmp": bmp(4000, 4000, bits=16)}, check=prints_size_masked(4000, 4000)),
    case("8-bit RLE BMP of 100000 x 100000", "image", ["h.bmp"], 1, r"cannot load h\.bmp",
         files={"h.bmp": bmp(100000, 100000, bits=8, compression=1, offset=54 + 1024, data=b"\0" * 1100)}),
    case("PNG of 2^31-1 x 2^31-1 pixels", "image", ["h.png"], 1, r"cannot load h\.png",
         files={"h.png": png(0x7FFFFFFF, 0x7FFFFFFF)}),
    case("PNG of 2^32-1 x 1 pixels", "image", ["h.png"], 1, r"cannot load h\.png",
         files={"h.png": png(0xFFFFFFFF, 1)}),
    case("PNG of 100000 x 100000, 64 bytes of data", "image", ["h.png"], 1, r"cannot load h\.png",
         files={"h.png": png(100000, 100000)}),
    case("PNG whose IDAT inflates to 64 MiB", "image", ["h.png"], 1, r"cannot load h\.png",
         files={"h.png": png(4, 4, data=zlib.compress(b"\0" * (64 << 20), 9))}),
    case("PNG chunk length 2^31-1", "image", ["h.png"], 1, r"cannot load h\.png",
         files={"h.png": b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 0x7FFFFFFF) + b"IHDR" + b"\0" * 32}),
]


# --- running -----------------------------------------------------------------

NOBODY = 65534
SANITIZER_REPORT = re.compile(rb"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")


def set_up(folder, files, assets, sprites):
    if sprites:
        for name in SPRITES:
            shutil.copy(os.path.join(assets, name), folder)
    for name, content in files.items():
        path = os.path.join(folder, name)
        if os.path.exists(path):
            os.remove(path)
        if content is DIR:
            os.mkdir(path)
        elif content is UNWRITABLE:
            os.mkdir(path)
            os.chmod(path, 0o555)
        else:
            with open(path, "wb") as f:
                f.write(content)
            if name.startswith("locked."):
                os.chmod(path, 0)


def run_case(item, tools, assets, wrap):
    """Returns (status text, stderr's lines joined, problems)."""
    with tempfile.TemporaryDirectory(prefix="korvastrum-bad-") as folder:
        set_up(folder, item["files"], os.path.abspath(assets), item["sprites"])
        args = [os.fsencode(a) if isinstance(a, str) else a for a in item["args"]]
        user = {}
        if item["as_user"] and os.geteuid() == 0:
            os.chmod(folder, 0o777)
            user = dict(user=NOBODY, group=NOBODY, extra_groups=[])
        out = {"stdout": subprocess.PIPE}
        if item["stdout"] is FULL_DISK:
            out = {"stdout": open("/dev/full", "wb")}
        elif item["stdout"] is CLOSED_PIPE:
            reading, writing = os.pipe()
            os.close(reading)
            out = {"stdout": writing}
        try:
            done = subprocess.run(wrap + [os.fsencode(tools[item["tool"]])] + args, cwd=folder,
                                  stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120,
                                  **out, **user)
        except subprocess.TimeoutExpired:
            return "timeout", "", ["did not end within 120 s"]
        finally:
            if item["stdout"] is FULL_DISK:
                out["stdout"].close()
            elif item["stdout"] is CLOSED_PIPE:
                os.close(out["stdout"])
            for root, dirs, _ in os.walk(folder):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o755)
        problems = []
        if done.returncode < 0:
            problems.append("ended by signal %d" % -done.returncode)
        elif done.returncode != item["status"]:
            problems.append("status %d, expected %d" % (done.returncode, item["status"]))
        if SANITIZER_REPORT.search(done.stderr):
            problems.append("sanitizer report on stderr")
        message = done.stderr.decode(errors="backslashreplace").strip()
        lines = message.splitlines()
        if item["status"] != 0:
            # The tool's own line; the JPEG library may print its reason first.
            prefix = "korvastrum-%s: " % item["tool"]
            if not any(line.startswith(prefix) or line.startswith("usage: ") for line in lines):
                problems.append("no line of the message starts with %r" % prefix)
        first = " / ".join(lines)
        if len(first) > 160:
            first = first[:157] + "..."
        if not re.search(item["message"], message, re.M):
            problems.append("message %r does not match %r" % (message[:200], item["message"]))
        if done.stdout is None:
            done.stdout = b""
        if item["quiet_stdout"] and done.stdout:
            problems.append("printed on stdout: %r" % done.stdout[:120])
        if item["check"] is SAME_AS_GOOD_SPRITES and done.returncode == item["status"]:
            # Every hit box has a fixed size and place, whatever the pictures.
            with tempfile.TemporaryDirectory(prefix="korvastrum-bad-") as good:
                set_up(good, {"s.txt": item["files"]["s.txt"]}, os.path.abspath(assets), True)
                reference = subprocess.run([tools[item["tool"]], "s.txt"], cwd=good, capture_output=True)
            if reference.returncode != 0 or reference.stdout != done.stdout:
                problems.append("the frames differ from a run with the real sprite files")
        elif item["check"] is not None and done.returncode == item["status"]:
            problem = item["check"](done.stdout, folder)
            if problem:
                problems.append(problem)
        status = "signal %d" % -done.returncode if done.returncode < 0 else str(done.returncode)
        return status, first, problems


def markdown_cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def markdown_code(text):
    """A code span that holds any backticks of the text."""
    text = markdown_cell(text)
    return "`` %s ``" % text if "`" in text else "`%s`" % text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--replay")
    parser.add_argument("--image")
    parser.add_argument("--assets", required=True)
    parser.add_argument("--markdown", action="store_true", help="print the table of cases and results")
    parser.add_argument("--wrap", default="", help="a command to run each tool under")
    args = parser.parse_args()

    tools = {name: os.path.abspath(path) if path else None
             for name, path in (("replay", args.replay), ("image", args.image))}
    cases = (REPLAY_CASES if args.replay else []) + (IMAGE_CASES if args.image else [])
    if not cases:
        print("no tool given")
        return 2
    with tempfile.TemporaryDirectory(prefix="korvastrum-tools-") as reachable:
        if os.geteuid() == 0 and any(item["as_user"] for item in cases):
            tools = copies_for_nobody(tools, reachable)
        return run_table(cases, tools, args)


def copies_for_nobody(tools, folder):
    """The cases run as nobody need tools that nobody can reach: the build
    folder may sit under a private one (a checkout in a mode 700 temporary
    folder), so such runs use copies in a folder everyone may enter."""
    os.chmod(folder, 0o755)
    copies = {}
    for name, path in tools.items():
        copies[name] = shutil.copy2(path, folder) if path else None
    return copies


def run_table(cases, tools, args):
    failed = 0
    rows = []
    for item in cases:
        status, first, problems = run_case(item, tools, args.assets, shlex.split(args.wrap))
        mark = "FAIL" if problems else "ok"
        failed += bool(problems)
        print("%-5s %-8s %-50s -> %s  %s" % (mark, item["tool"], item["what"], status, first))
        for problem in problems:
            print("        " + problem)
        rows.append((item, status, first, problems))
    if args.markdown:
        print()
        print("| tool | input | status | message on stderr (lines joined by /) |")
        print("|---|---|---|---|")
        for item, status, first, problems in rows:
            note = " **fails: %s**" % "; ".join(problems) if problems else ""
            shown = markdown_code(first) if first else "(none)"
            print("| %s | %s | %s%s | %s |" % ("korvastrum-" + item["tool"], markdown_cell(item["what"]),
                                            status, note, shown))
        print()
    print("%d of %d cases failed" % (failed, len(rows)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
