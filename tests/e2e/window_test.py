#!/usr/bin/env python3
"""The real game in a real X server.

Starts korvastrum under Xvfb in a fresh folder holding the seven sprite
files, on a 1024 x 768 screen (full screen scales by 1.6) and on a 1280 x 720
one (scales by 1.5 between black bars), and checks:
  - a window with the exact title appears and covers the whole screen;
  - what it shows is the 640 x 480 picture scaled up sharp, aspect kept:
    black bars beside it, black background, and the same picture, pixel for
    pixel, as the 640 x 480 window shows it, through nearest-neighbour
    sampling;
  - Alt+Enter gives a 640 x 480 window centred on the screen;
  - a close request (WM_DELETE_WINDOW, what a close button sends) leaves it
    running;
  - holding Ctrl makes the green tank shoot the bird: the round-end screen
    names blue the winner, in blue, and SPACE starts a new round;
  - ESC held ends it with status 0 within a second;
  - SIGINT and SIGTERM still end it, by the signal.

Exits 77 (reported as skipped) when Xvfb, xdotool or ImageMagick's import is
missing, or when the game was not built.
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TITLE = "Korvastrum - DEATHMATCH | 2 igraca"
SPRITES = ["tank.bmp", "tank2.bmp", "tank3.bmp", "tank4.bmp", "ptica.bmp", "blok.bmp", "metak.bmp"]
SCREENS = [(1024, 768), (1280, 720)]
PICTURE_W, PICTURE_H = 640, 480
BLUE_WINS_BIRD = "Zeleni tenk je ubio pticu. Plavi je pobedio."
PROMPT = "Pritisni SPACE za novu igru ili ESC za izlazak iz programa!"
WHITE = b"\xff\xff\xff"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, seconds, step=0.05):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def start_xvfb(width, height):
    """Starts Xvfb on a display number it picks itself; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    check(number.strip().isdigit(), "Xvfb did not report its display")
    return xvfb, ":" + number.decode().strip()


class X:
    """The few X requests the check needs, through the X client tools."""

    def __init__(self, display, width, height):
        self.env = dict(os.environ, DISPLAY=display)
        self.display = display
        self.width = width
        self.height = height

    def run(self, *args, check_status=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=20)
        if check_status and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def find_window(self):
        out = self.run("xdotool", "search", "--name", "^Korvastrum", check_status=False)
        ids = [int(line) for line in out.split()]
        return ids[0] if ids else None

    def geometry(self, window):
        out = self.run("xwininfo", "-id", str(window))
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def screenshot(self, png_path):
        """The whole screen as rows of (r, g, b); also kept as a PNG to look at."""
        self.run("import", "-window", "root", png_path)
        raw = subprocess.run(["convert", png_path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        row = self.width * 3
        check(len(raw) == row * self.height, "unexpected screenshot size")
        return [raw[y * row:(y + 1) * row] for y in range(self.height)]

    def send_close_request(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does for a close button."""
        libx11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        libx11.XOpenDisplay.restype = ctypes.c_void_p
        libx11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        libx11.XInternAtom.restype = ctypes.c_ulong
        libx11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        libx11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_long, ctypes.c_void_p]
        libx11.XFlush.argtypes = [ctypes.c_void_p]
        libx11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class XEvent(ctypes.Union):
            _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

        dpy = libx11.XOpenDisplay(self.display.encode())
        check(dpy, "cannot reach the X server")
        try:
            event = XEvent()
            event.client.type = 33  # ClientMessage
            event.client.window = window
            event.client.message_type = libx11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            event.client.format = 32
            event.client.data[0] = libx11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            event.client.data[1] = 0  # CurrentTime
            check(libx11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)) != 0,
                  "XSendEvent refused the close request")
            libx11.XFlush(dpy)
        finally:
            libx11.XCloseDisplay(dpy)


def black_share(rows, x0, y0, w, h):
    black = 0
    for y in range(y0, y0 + h):
        row = rows[y]
        black += sum(1 for x in range(x0, x0 + w) if row[3 * x:3 * x + 3] == b"\0\0\0")
    return black / (w * h)


def pixel(rows, x, y):
    return rows[y][3 * x:3 * x + 3]


def centred_x(text):
    return (639 - len(text) * 8) // 2


def check_round_end(rows, left, top, message, colour):
    """The round-end screen in the 640 x 480 window at (left, top): the
    message in 8 x 8 cells from its centred x on row 235 in the winner's
    colour over a white copy one pixel to the left, the prompt in white from
    (83, 463), and black everywhere else."""
    colour = bytes(colour)
    mx, my = centred_x(message), 235
    px, py = centred_x(PROMPT), 463
    coloured = white_left_of_colour = 0
    for y in range(PICTURE_H):
        for x in range(PICTURE_W):
            p = pixel(rows, left + x, top + y)
            in_message = my <= y < my + 8 and mx - 1 <= x < mx + 8 * len(message)
            in_prompt = py <= y < py + 8 and px <= x < px + 8 * len(PROMPT)
            if p == colour:
                check(in_message and x >= mx, f"winner's colour at ({x}, {y}), outside the message")
                check(pixel(rows, left + x - 1, top + y) in (WHITE, colour),
                      f"no white copy one pixel left of ({x}, {y})")
                coloured += 1
            elif p == WHITE:
                check(in_message or in_prompt, f"white at ({x}, {y}), outside both texts")
                white_left_of_colour += pixel(rows, left + x + 1, top + y) == colour
            else:
                check(p == b"\0\0\0", f"pixel ({x}, {y}) is {p.hex()}, not black, white or the winner's")
    check(coloured > 8 * len(message.replace(" ", "")) // 2,
          f"only {coloured} pixels of the message are in the winner's colour")
    check(white_left_of_colour > 0, "the white copy does not show left of the message")
    prompt_white = sum(pixel(rows, left + x, top + y) == WHITE
                       for y in range(py, py + 8) for x in range(px, px + 8 * len(PROMPT)))
    check(prompt_white > 8 * len(PROMPT.replace(" ", "")) // 2, "the prompt is not on screen")


def start_game(game, folder, x, log):
    # SIGINT as a terminal would deliver it, even when this script's own
    # parent ignores it.
    env = dict(x.env)
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    env["LSAN_OPTIONS"] = ":".join(
        filter(None, [env.get("LSAN_OPTIONS"), f"suppressions={suppressions}"]))
    return subprocess.Popen(
        [game], cwd=folder, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def picture_area(width, height):
    """Where the full-screen picture lies: the largest 4:3 box, centred."""
    w, h = width, width * PICTURE_H // PICTURE_W
    if h > height:
        w, h = height * PICTURE_W // PICTURE_H, height
    return (width - w) // 2, (height - h) // 2, w, h


def check_screen(game, folder, log, x, artifacts, have_sprites, with_signals):
    """Runs the checks on one Xvfb screen; returns how long ESC took."""
    size = f"{x.width}x{x.height}"
    process = start_game(game, folder, x, log)
    try:
        window = wait_for(x.find_window, 10)
        check(window, f"no window titled like the game appeared (exited {process.poll()})")
        name = x.run("xdotool", "getwindowname", str(window)).rstrip("\n")
        check(name == TITLE, f"title is {name!r}, not {TITLE!r}")

        # Full screen: the whole Xvfb screen.
        whole = (0, 0, x.width, x.height)
        check(wait_for(lambda: x.geometry(window) == whole, 3),
              f"full-screen window is {x.geometry(window)}, not the whole screen")
        time.sleep(0.5)
        full_shot = x.screenshot(os.path.join(artifacts, f"fullscreen-{size}.png"))
        share = black_share(full_shot, 0, 0, x.width, x.height)
        check(share > (0.5 if have_sprites else 0.999999),
              f"only {share:.1%} of the full screen is black")

        # Alt+Enter: a 640 x 480 window centred on the screen.
        x.run("xdotool", "windowfocus", "--sync", str(window))
        x.run("xdotool", "key", "alt+Return")
        left, top = (x.width - PICTURE_W) // 2, (x.height - PICTURE_H) // 2
        centred = (left, top, PICTURE_W, PICTURE_H)
        check(wait_for(lambda: x.geometry(window) == centred, 3),
              f"after Alt+Enter the window is {x.geometry(window)}, not {centred}")
        time.sleep(0.5)
        window_shot = x.screenshot(os.path.join(artifacts, f"window-{size}.png"))
        share = black_share(window_shot, left, top, PICTURE_W, PICTURE_H)
        check(share > (0.5 if have_sprites else 0.999999),
              f"only {share:.1%} of the window is black")

        # The full-screen picture is the window's, scaled by nearest-neighbour
        # sampling: screen pixel (dx, dy) in the picture area shows picture
        # pixel ((dx - ax) * 640 / aw, (dy - ay) * 480 / ah); the bars are black.
        ax, ay, aw, ah = picture_area(x.width, x.height)
        mismatches = 0
        for dy in range(x.height):
            for dx in range(x.width):
                if ax <= dx < ax + aw and ay <= dy < ay + ah:
                    sx = (dx - ax) * PICTURE_W // aw
                    sy = (dy - ay) * PICTURE_H // ah
                    expected = pixel(window_shot, left + sx, top + sy)
                else:
                    expected = b"\0\0\0"
                mismatches += pixel(full_shot, dx, dy) != expected
        check(mismatches == 0,
              f"{mismatches} full-screen pixels are not the nearest picture pixel or bar black")

        # A close request is ignored.
        x.send_close_request(window)
        time.sleep(1.0)
        check(process.poll() is None, f"a close request ended the game (status {process.poll()})")
        check(x.find_window() == window, "the window went away after a close request")

        # A round played: the green tank, facing left at the start, fires at
        # the bird while Ctrl is held, so blue wins and the round-end screen
        # shows that message in blue with a white copy one pixel to its left.
        # SPACE then starts a new round with the walls back on screen.
        x.run("xdotool", "windowfocus", "--sync", str(window))
        x.run("xdotool", "keydown", "Control_L")
        time.sleep(1.5)
        x.run("xdotool", "keyup", "Control_L")
        time.sleep(0.3)
        end_shot = x.screenshot(os.path.join(artifacts, f"round-end-{size}.png"))
        check_round_end(end_shot, left, top, BLUE_WINS_BIRD, (0, 0, 255))
        x.run("xdotool", "keydown", "space")
        time.sleep(0.3)
        x.run("xdotool", "keyup", "space")
        time.sleep(0.3)
        next_shot = x.screenshot(os.path.join(artifacts, f"next-round-{size}.png"))
        if have_sprites:
            check(pixel(next_shot, left + 1, top + 1) != b"\0\0\0",
                  "after SPACE the wall blocks of a new round are not on screen")
        check(process.poll() is None, f"the game ended during the round (status {process.poll()})")

        # ESC held ends the game with status 0 within a second.
        x.run("xdotool", "windowfocus", "--sync", str(window))
        pressed = time.monotonic()
        x.run("xdotool", "keydown", "Escape")
        try:
            status = process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            status = None
        took = time.monotonic() - pressed
        x.run("xdotool", "keyup", "Escape", check_status=False)
        check(status is not None, "ESC did not end the game")
        check(status == 0, f"ESC ended the game with status {status}")
        check(took <= 1.0, f"ESC took {took:.2f} s to end the game")

        # The signals that end a program from outside still end this one.
        for number in (signal.SIGINT, signal.SIGTERM) if with_signals else ():
            process = start_game(game, folder, x, log)
            check(wait_for(x.find_window, 10), "no window on a second start")
            process.send_signal(number)
            try:
                status = process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                status = None
            check(status == -number, f"{number.name} gave status {status}, not the signal")
        return took
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def run(game, assets, artifacts):
    folder = tempfile.mkdtemp(prefix="korvastrum-e2e-")
    for name in SPRITES:
        if os.path.exists(os.path.join(assets, name)):
            shutil.copy(os.path.join(assets, name), folder)
    have_sprites = all(os.path.exists(os.path.join(folder, n)) for n in SPRITES)
    log = open(os.path.join(folder, "game.log"), "w+")
    try:
        for index, (width, height) in enumerate(SCREENS):
            xvfb, display = start_xvfb(width, height)
            try:
                took = check_screen(game, folder, log, X(display, width, height), artifacts,
                                    have_sprites, with_signals=index == 0)
            finally:
                xvfb.terminate()
                try:
                    xvfb.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    xvfb.kill()
            print(f"{width}x{height}: passed (ESC ended the game in {took:.2f} s; "
                  f"sprites {'present' if have_sprites else 'absent'})")
        return 0
    except Failure as failure:
        log.seek(0)
        print(f"FAILED: {failure}\n--- game output ---\n{log.read()}", file=sys.stderr)
        return 1
    finally:
        log.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--game", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--artifacts", default=".")
    args = parser.parse_args()
    missing = [tool for tool in ("Xvfb", "xdotool", "xwininfo", "import", "convert")
               if shutil.which(tool) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return SKIP
    if not args.game or not os.access(args.game, os.X_OK):
        print(f"skipped: the game binary {args.game!r} was not built")
        return SKIP
    os.makedirs(args.artifacts, exist_ok=True)
    return run(os.path.abspath(args.game), os.path.abspath(args.assets), args.artifacts)


if __name__ == "__main__":
    sys.exit(main())
