#!/usr/bin/env python3
"""The real game on a real display.

--desktop picks where it runs:
  x11      Xvfb with no window manager, on a 1024 x 768 screen (full screen
           scales by 1.6) and on a 1280 x 720 one (scales by 1.5 between
           black bars);
  openbox  Xvfb with openbox, 1024 x 768 (icewm and xfwm4 likewise);
  mutter   Xvfb with mutter in a session bus of its own, 1024 x 768;
  weston   weston's X11 backend on Xvfb, the game on native Wayland.
On X it checks:
  - a window with the exact title appears and covers the whole screen (in
    the full-screen state, under a window manager);
  - what it shows is the 640 x 480 picture scaled up sharp, aspect kept:
    black bars beside it, black background, and the same picture, pixel for
    pixel, as the 640 x 480 window shows it, through nearest-neighbour
    sampling;
  - Alt+Enter gives a 640 x 480 window centred on the screen (plain without
    a window manager; decorated, out of the full-screen state, and centred
    give or take its frame under one), and Alt+Enter again full screen;
  - a close request (WM_DELETE_WINDOW, what a close button sends) leaves it
    running;
  - holding Ctrl makes the green tank shoot the bird: the round-end screen
    names blue the winner, in blue, and SPACE starts a new round;
  - ESC held ends it with status 0 within a second;
and with no window manager besides:
  - SIGINT and SIGTERM still end it, by the signal;
  - a close request leaves it running even when SDL is told to quit on it;
  - twelve ESC taps of 12 ms end it twelve times;
  - with no display at all it says so in one line of its own on stderr;
  - when the X server goes away it ends within a second, status 1.
On Wayland, on both screens, the same picture checks run on screenshots of
weston's output (the window found by its picture), then ESC, and the
compositor going away.

Everything runs in a session of its own (session.py): its own Xvfb, a
temporary home and runtime folder, each window manager and weston under a
session bus of its own. Every step waits for what it needs to see (a
picture, a window property, an exit) for up to PATIENCE seconds.

Exits 77 (reported as skipped) when Xvfb, xdotool, ImageMagick's import or
the desktop's own programs are missing, or when the game was not built.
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

# No compiled copy of the helper in the source tree.
sys.dont_write_bytecode = True
# Failure, start_xvfb and wait_for, as the package and soak tests use them from here too.
from session import Failure, Session, game_env, start_xvfb, stop, wait_for  # noqa: F401

SKIP = 77
TITLE = "Korvastrum - DEATHMATCH | 2 igraca"
SPRITES = ["tank.bmp", "tank2.bmp", "tank3.bmp", "tank4.bmp", "ptica.bmp", "blok.bmp", "metak.bmp"]
SCREENS = [(1024, 768), (1280, 720)]
PICTURE_W, PICTURE_H = 640, 480
BLUE_WINS_BIRD = "Zeleni tenk je ubio pticu. Plavi je pobedio."
PROMPT = "Pritisni SPACE za novu igru ili ESC za izlazak iz programa!"
WHITE = b"\xff\xff\xff"
BLUE = (0, 0, 255)
# How long a step may take to show on a loaded machine; a pass takes a
# fraction of it.
PATIENCE = 20


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_check(check_once, seconds):
    """Runs check_once() until it raises no Failure, for up to `seconds`;
    then the last Failure stands."""
    end = time.monotonic() + seconds
    while True:
        try:
            return check_once()
        except Failure:
            if time.monotonic() >= end:
                raise
        time.sleep(0.1)


def _libx11():
    libx11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    libx11.XOpenDisplay.restype = ctypes.c_void_p
    libx11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    libx11.XDefaultRootWindow.restype = ctypes.c_ulong
    libx11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    libx11.XCreateSimpleWindow.restype = ctypes.c_ulong
    libx11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                           ctypes.c_ulong, ctypes.c_ulong]
    libx11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    libx11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    libx11.XInternAtom.restype = ctypes.c_ulong
    libx11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    libx11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                  ctypes.c_long, ctypes.c_void_p]
    libx11.XFlush.argtypes = [ctypes.c_void_p]
    libx11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return libx11


class X:
    """The few X requests the check needs, through the X client tools."""

    def __init__(self, display, width, height, session=None):
        self.env = dict(session.env if session else os.environ, DISPLAY=display)
        self.display = display
        self.scratch = os.path.join(session.folder if session else tempfile.gettempdir(),
                                    f"korvastrum-screen-{os.getpid()}.png")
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

    def viewable(self, window):
        out = self.run("xwininfo", "-id", str(window), check_status=False)
        return "IsViewable" in out

    def prop(self, window, name):
        out = self.run("xprop", "-id", str(window), name, check_status=False)
        return out.partition("=")[2].strip() if "=" in out else ""

    def wm_state(self, window):
        return self.prop(window, "_NET_WM_STATE")

    def frame_extents(self, window):
        """(left, right, top, bottom) of the frame a window manager drew, if any."""
        value = self.prop(window, "_NET_FRAME_EXTENTS")
        parts = [p.strip() for p in value.split(",")]
        return tuple(int(p) for p in parts) if len(parts) == 4 and all(p.isdigit() for p in parts) else None

    def screenshot(self, png_path):
        """The whole screen as rows of (r, g, b); also kept as a PNG to look at."""
        self.run("import", "-window", "root", png_path)
        raw = subprocess.run(["convert", png_path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        row = self.width * 3
        check(len(raw) == row * self.height, "unexpected screenshot size")
        return [raw[y * row:(y + 1) * row] for y in range(self.height)]

    def manages_windows(self, seconds):
        """Whether the window manager takes on the windows shown, within
        `seconds`: it maps one and gives it WM_STATE. One that has just set
        up its check window may still drop a request to map a window (openbox
        does), and a window so dropped never shows, so a fresh probe window
        is shown each second until one is taken on."""
        libx11 = _libx11()
        dpy = libx11.XOpenDisplay(self.display.encode())
        check(dpy, "cannot reach the X server")
        probes = []

        def show_probe():
            probe = libx11.XCreateSimpleWindow(dpy, libx11.XDefaultRootWindow(dpy), 0, 0, 64, 64,
                                               0, 0, 0)
            libx11.XStoreName(dpy, probe, b"probe")
            libx11.XMapWindow(dpy, probe)
            libx11.XFlush(dpy)
            probes.append((probe, time.monotonic()))

        def taken_on():
            if time.monotonic() - probes[-1][1] >= 1.0:
                show_probe()
            return any("window state: Normal" in self.run("xprop", "-id", str(probe), "WM_STATE",
                                                          check_status=False)
                       and self.viewable(probe) for probe, _ in probes)
        try:
            show_probe()
            return wait_for(taken_on, seconds)
        finally:
            libx11.XCloseDisplay(dpy)  # and with it the probe windows

    def send_close_request(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does for a close button."""
        libx11 = _libx11()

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


def start_game(game, folder, x, log, env=None, leaks=True):
    # SIGINT as a terminal would deliver it, even when this script's own
    # parent ignores it.
    return subprocess.Popen(
        [game], cwd=folder, env=game_env(env if env is not None else x.env, leaks),
        stdout=log, stderr=log, stdin=subprocess.DEVNULL,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def next_round_shown(rows, left, top, have_sprites):
    """A new round in the 640 x 480 picture at (left, top): the round-end
    message gone and, with the sprites present, the top left wall block back."""
    mx = left + centred_x(BLUE_WINS_BIRD)
    if any(pixel(rows, x, top + y) == bytes(BLUE)
           for y in range(235, 243) for x in range(mx, mx + 8 * len(BLUE_WINS_BIRD))):
        return False
    return not have_sprites or pixel(rows, left + 1, top + 1) != b"\0\0\0"


def picture_area(width, height):
    """Where the full-screen picture lies: the largest 4:3 box, centred."""
    w, h = width, width * PICTURE_H // PICTURE_W
    if h > height:
        w, h = height * PICTURE_W // PICTURE_H, height
    return (width - w) // 2, (height - h) // 2, w, h


def wait_exit(process, seconds):
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def check_ends_with_display(log, start, take_away, what):
    """The game that start() runs ends within a second of take_away(), with
    status 1, saying that the connection to `what` was lost."""
    log.seek(0, os.SEEK_END)
    mark = log.tell()
    process = start()
    take_away()
    gone = time.monotonic()
    status = wait_exit(process, 5)
    took = time.monotonic() - gone
    if status is None:
        process.kill()
        process.wait()
    check(status == 1 and took <= 1.0,
          f"with the {what} gone the game gave status {status} after {took:.2f} s")
    log.seek(mark)
    said = log.read()
    log.seek(0, os.SEEK_END)
    check(f"connection to the {what} was lost" in said,
          f"the game said {said!r} as the {what} went away")


def check_window_mode(x, window, wm):
    """The 640 x 480 window after Alt+Enter; returns its picture's top left."""
    left, top = (x.width - PICTURE_W) // 2, (x.height - PICTURE_H) // 2
    if wm is None:
        centred = (left, top, PICTURE_W, PICTURE_H)
        check(wait_for(lambda: x.geometry(window) == centred, PATIENCE),
              f"after Alt+Enter the window is {x.geometry(window)}, not {centred}")
        return left, top
    check(wait_for(lambda: x.geometry(window)[2:] == (PICTURE_W, PICTURE_H)
                   and "FULLSCREEN" not in x.wm_state(window), PATIENCE),
          f"after Alt+Enter the window is {x.geometry(window)}, state {x.wm_state(window)!r}")
    frame = wait_for(lambda: x.frame_extents(window), PATIENCE)
    check(frame and frame[2] > 0, f"the window manager drew no title bar (frame {frame})")
    gx, gy, _, _ = x.geometry(window)
    fl, fr, ft, fb = frame
    dx = gx + PICTURE_W // 2 - x.width // 2
    dy = gy + PICTURE_H // 2 - x.height // 2
    check(abs(dx) <= max(fl, fr, 1) and abs(dy) <= ft + fb,
          f"the window at {x.geometry(window)} with frame {frame} is not centred")
    return gx, gy


def check_full_screen(x, window, wm):
    whole = (0, 0, x.width, x.height)
    check(wait_for(lambda: x.geometry(window) == whole, PATIENCE),
          f"full-screen window is {x.geometry(window)}, not the whole screen")
    if wm is not None:
        check(wait_for(lambda: "FULLSCREEN" in x.wm_state(window), PATIENCE),
              f"full-screen window is not in the full-screen state ({x.wm_state(window)!r})")


# How long the screen must stay the same before a shot of it counts: longer
# than the game's own repaint a moment after the window's last event.
STILL_SECONDS = 0.6


def settled_shot(x, path, area, have_sprites):
    """A screenshot once the screen stands still: the same for STILL_SECONDS
    and, with the sprites present, more than black in the area (a window
    manager or compositor may take a moment to show a window afresh, and the
    game paints the whole picture again a moment after the window's last
    event). With no key held every frame of a round is the same."""
    end = time.monotonic() + PATIENCE
    rows = x.screenshot(path)
    since = time.monotonic()
    while True:
        last, rows = rows, x.screenshot(path)
        now = time.monotonic()
        if rows != last:
            since = now
        shown = not have_sprites or black_share(rows, *area) < 1.0
        if (shown and now - since >= STILL_SECONDS) or now >= end:
            return rows
        time.sleep(0.1)


def wait_window(x, process):
    """The game's window, once it is mapped."""
    def mapped():
        window = x.find_window()
        return window if window and x.viewable(window) else None
    window = wait_for(mapped, PATIENCE)
    check(window, f"no window titled like the game appeared (exited {process.poll()})")
    return window


def wait_shown(x, process, window, have_sprites):
    """Waits until the game's window shows its first picture: the game is
    then in its rounds, reading the keys."""
    def shown():
        check(process.poll() is None, f"the game ended (status {process.poll()})")
        left, top, width, height = x.geometry(window)
        left, top = max(left, 0), max(top, 0)
        width, height = min(width, x.width - left), min(height, x.height - top)
        rows = x.screenshot(x.scratch)
        return black_share(rows, left, top, width, height) < 1.0
    if have_sprites:
        check(wait_for(shown, PATIENCE, step=0.1), "the game's window never showed its picture")


def toggle(x, window):
    x.run("xdotool", "windowfocus", "--sync", str(window))
    x.run("xdotool", "key", "alt+Return")


def check_screen(game, folder, log, x, artifacts, have_sprites, wm):
    """Runs the checks on one Xvfb screen; returns how long ESC took."""
    size = f"{x.width}x{x.height}{'-' + wm if wm else ''}"
    process = start_game(game, folder, x, log)
    try:
        window = wait_window(x, process)
        name = x.run("xdotool", "getwindowname", str(window)).rstrip("\n")
        check(name == TITLE, f"title is {name!r}, not {TITLE!r}")

        # Full screen: the whole Xvfb screen.
        check_full_screen(x, window, wm)
        full_shot = settled_shot(x, os.path.join(artifacts, f"fullscreen-{size}.png"),
                                 (0, 0, x.width, x.height), have_sprites)
        share = black_share(full_shot, 0, 0, x.width, x.height)
        check(share > (0.5 if have_sprites else 0.999999),
              f"only {share:.1%} of the full screen is black")

        # Alt+Enter: a 640 x 480 window centred on the screen, and back.
        toggle(x, window)
        check_window_mode(x, window, wm)
        toggle(x, window)
        check_full_screen(x, window, wm)
        toggle(x, window)
        left, top = check_window_mode(x, window, wm)
        window_shot = settled_shot(x, os.path.join(artifacts, f"window-{size}.png"),
                                   (left, top, PICTURE_W, PICTURE_H), have_sprites)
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

        # A close request is ignored. The X server hands the game the keys
        # below after it, so the round that they play shows the game went on.
        x.send_close_request(window)

        # A round played: the green tank, facing left at the start, fires at
        # the bird while Ctrl is held, so blue wins and the round-end screen
        # shows that message in blue with a white copy one pixel to its left.
        # SPACE then starts a new round with the walls back on screen.
        round_end_path = os.path.join(artifacts, f"round-end-{size}.png")
        x.run("xdotool", "windowfocus", "--sync", str(window))
        x.run("xdotool", "keydown", "Control_L")
        def round_ended():
            check(process.poll() is None, f"a close request ended the game (status {process.poll()})")
            check_round_end(x.screenshot(round_end_path), left, top, BLUE_WINS_BIRD, BLUE)
        try:
            wait_check(round_ended, PATIENCE)
        finally:
            x.run("xdotool", "keyup", "Control_L", check_status=False)
        check(x.find_window() == window, "the window went away after a close request")
        next_path = os.path.join(artifacts, f"next-round-{size}.png")
        x.run("xdotool", "keydown", "space")
        try:
            check(wait_for(lambda: next_round_shown(x.screenshot(next_path), left, top, have_sprites),
                           PATIENCE, step=0.1),
                  "after SPACE the round-end screen stayed"
                  + (" (or the walls of a new round are not on screen)" if have_sprites else ""))
        finally:
            x.run("xdotool", "keyup", "space", check_status=False)
        check(process.poll() is None, f"the game ended during the round (status {process.poll()})")

        # ESC held ends the game with status 0 within a second.
        x.run("xdotool", "windowfocus", "--sync", str(window))
        pressed = time.monotonic()
        x.run("xdotool", "keydown", "Escape")
        status = wait_exit(process, 5)
        took = time.monotonic() - pressed
        x.run("xdotool", "keyup", "Escape", check_status=False)
        check(status is not None, "ESC did not end the game")
        check(status == 0, f"ESC ended the game with status {status}")
        check(took <= 1.0, f"ESC took {took:.2f} s to end the game")
        return took
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def check_ends(game, folder, log, x, xvfb, have_sprites):
    """With no window manager: signals, quick ESC taps, no display at all,
    and the X server going away under the game."""
    def started(env=None):
        process = start_game(game, folder, x, log, env)
        window = wait_window(x, process)
        wait_shown(x, process, window, have_sprites)
        return process, window

    # The signals that end a program from outside still end this one.
    for number in (signal.SIGINT, signal.SIGTERM):
        process, _ = started()
        process.send_signal(number)
        status = wait_exit(process, PATIENCE)
        check(status == -number, f"{number.name} gave status {status}, not the signal")

    # An SDL that ends on the last window's close request (as SDL before
    # 2.0.22 always does, and any SDL told so) still leaves the game running:
    # it still switches to a window and back after the request, the second
    # switch asked for only once the first has shown, so in a later frame.
    process, window = started(dict(x.env, SDL_QUIT_ON_LAST_WINDOW_CLOSE="1"))
    try:
        x.send_close_request(window)
        toggle(x, window)
        check_window_mode(x, window, None)
        toggle(x, window)
        check_full_screen(x, window, None)
        check(process.poll() is None, f"a close request that SDL turns into quitting ended the game "
                                      f"(status {process.poll()})")
    finally:
        process.kill()
        process.wait()

    # A 12 ms tap of ESC, over between two reads of the keys, ends the game.
    for tap in range(12):
        process, window = started()
        x.run("xdotool", "windowfocus", "--sync", str(window))
        x.run("xdotool", "keydown", "Escape", "sleep", "0.012", "keyup", "Escape")
        status = wait_exit(process, PATIENCE)
        if status is None:
            process.kill()
            process.wait()
        check(status == 0, f"ESC tap {tap + 1} of 12 did not end the game (status {status})")

    # No display at all: the game's own sentence and nothing else on stderr.
    env = game_env({k: v for k, v in x.env.items() if k not in ("DISPLAY", "XDG_RUNTIME_DIR")})
    alone = subprocess.run([game], cwd=folder, env=env, capture_output=True, text=True, timeout=60)
    check(alone.returncode == 1, f"with no display the game ended with status {alone.returncode}")
    check(alone.stderr.startswith("korvastrum: cannot open the screen: ")
          and alone.stderr.count("\n") == 1,
          f"with no display stderr was {alone.stderr!r}, not one sentence of the game's")

    # The X server goes away under a game in its rounds: the game ends
    # within a second, status 1.
    check_ends_with_display(log, lambda: started()[0], xvfb.kill, "X display")


# How each desktop is started on the X display in DISPLAY.
WM_COMMANDS = {"openbox": ["openbox"], "icewm": ["icewm"], "xfwm4": ["xfwm4"],
               "mutter": ["mutter", "--x11", "--replace"]}


def start_wm(session, wm, x):
    """Starts the window manager and waits until it has taken the screen."""
    process = session.desktop(WM_COMMANDS[wm], wm, x.env)
    ready = wait_for(lambda: "window id" in x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                   check_status=False)
                     or process.poll() is not None, PATIENCE)
    check(ready and process.poll() is None,
          f"{wm} did not start (exited {process.poll()}): {session.log_tail(wm)}")
    check(x.manages_windows(PATIENCE), f"{wm} does not take on the windows shown: "
                                       f"{session.log_tail(wm)}")
    return process


def run_x(game, folder, log, artifacts, have_sprites, wm):
    screens = SCREENS if wm is None else SCREENS[:1]
    for index, (width, height) in enumerate(screens):
        with Session() as session:
            xvfb, display = session.start_xvfb(width, height)
            x = X(display, width, height, session)
            if wm is not None:
                start_wm(session, wm, x)
            took = check_screen(game, folder, log, x, artifacts, have_sprites, wm)
            if wm is None and index == 0:
                check_ends(game, folder, log, x, xvfb, have_sprites)
        print(f"{width}x{height} {wm or 'no window manager'}: passed (ESC ended the game in "
              f"{took:.2f} s; sprites {'present' if have_sprites else 'absent'})")


def picture_of(full_shot, width, height):
    """The 640 x 480 picture a full-screen shot shows: each picture pixel is
    read where the nearest-neighbour scaling first shows it. None when the
    shot is not such a scaling (or the bars are not black)."""
    ax, ay, aw, ah = picture_area(width, height)
    first_x = [ax + (sx * aw + PICTURE_W - 1) // PICTURE_W for sx in range(PICTURE_W)]
    picture = []
    for sy in range(PICTURE_H):
        row = full_shot[ay + (sy * ah + PICTURE_H - 1) // PICTURE_H]
        picture.append(b"".join(row[3 * dx:3 * dx + 3] for dx in first_x))
    for dy in range(height):
        for dx in range(width):
            if ax <= dx < ax + aw and ay <= dy < ay + ah:
                sx, sy = (dx - ax) * PICTURE_W // aw, (dy - ay) * PICTURE_H // ah
                expected = picture[sy][3 * sx:3 * sx + 3]
            else:
                expected = b"\0\0\0"
            if pixel(full_shot, dx, dy) != expected:
                return None
    return picture


def find_picture(shot, picture):
    """Where the 640 x 480 picture shows whole in a shot: (left, top) or None."""
    for top in range(len(shot) - PICTURE_H + 1):
        at = shot[top].find(picture[0])
        while at != -1:
            if at % 3 == 0 and all(shot[top + y][at:at + 3 * PICTURE_W] == picture[y]
                                   for y in range(PICTURE_H)):
                return at // 3, top
            at = shot[top].find(picture[0], at + 1)
    return None


def run_weston(session, game, folder, log, artifacts, width, height):
    """The game on native Wayland: weston's X11 backend on a width x height
    Xvfb, its output window taking the keys xdotool sends and showing what
    weston composes."""
    socket = "korvastrum-wayland"
    process = None
    try:
        _, display = session.start_xvfb(width, height)
        x = X(display, width, height, session)
        weston = session.desktop(
            ["weston", "--backend=x11-backend.so", f"--width={width}", f"--height={height}",
             f"--socket={socket}", "--idle-time=0", "--use-pixman"], "weston", x.env)
        check(wait_for(lambda: os.path.exists(os.path.join(session.runtime, socket))
                       or weston.poll() is not None, PATIENCE) and weston.poll() is None,
              f"weston did not start (exited {weston.poll()}): {session.log_tail('weston')}")
        outputs = wait_for(lambda: x.run("xdotool", "search", "--classname", "weston",
                                         check_status=False).split(), PATIENCE)
        check(outputs, "weston's output window did not appear")
        output = outputs[0]
        # The shell's panel and background drawn.
        settled_shot(x, x.scratch, (0, 0, width, height), True)

        env = {k: v for k, v in x.env.items() if k != "DISPLAY"}
        env.update(WAYLAND_DISPLAY=socket)
        # Under a sanitizer build, no leak check here: the plugin that draws
        # Wayland window frames is loaded and unloaded by libdecor and leaves
        # allocations (its fonts among them) whose stacks name nothing left
        # to suppress. The X runs check the same backend for leaks.
        process = start_game(game, folder, x, log, env, leaks=False)

        def shot(name):
            return x.screenshot(os.path.join(artifacts, f"{name}-{width}x{height}-wayland.png"))

        def full_screen_picture():
            check(process.poll() is None, f"the game ended (status {process.poll()})")
            rows = shot("fullscreen")
            return picture_of(rows, width, height) if black_share(rows, 0, 0, width, height) > 0.5 else None

        def keys(*args):
            x.run("xdotool", "windowfocus", "--sync", str(output))
            x.run("xdotool", *args)

        # The pointer, which weston draws where the game hides none, to a corner
        # the 640 x 480 window leaves free.
        keys("mousemove", str(width - 1), str(height - 1))
        picture = wait_for(full_screen_picture, PATIENCE, step=0.2)
        check(picture, "the game's full-screen picture never covered weston's output")

        def window_place():
            check(process.poll() is None, f"the game ended (status {process.poll()})")
            return find_picture(shot("window"), picture)

        place = None
        for _ in range(2):
            keys("key", "alt+Return")
            place = wait_for(window_place, PATIENCE, step=0.2)
            check(place, "after Alt+Enter no 640 x 480 window shows the picture")
            keys("key", "alt+Return")
            check(wait_for(lambda: full_screen_picture() == picture, PATIENCE, step=0.2),
                  "Alt+Enter again did not bring the full-screen picture back")
        keys("key", "alt+Return")
        place = wait_for(window_place, PATIENCE, step=0.2)
        check(place, "after Alt+Enter no 640 x 480 window shows the picture")

        keys("keydown", "Control_L")
        try:
            wait_check(lambda: check_round_end(shot("round-end"), place[0], place[1],
                                               BLUE_WINS_BIRD, BLUE), PATIENCE)
        finally:
            keys("keyup", "Control_L")
        keys("keydown", "space")
        try:
            check(wait_for(lambda: find_picture(shot("next-round"), picture) == place, PATIENCE,
                           step=0.2),
                  "after SPACE the new round's first picture is not in the window")
        finally:
            keys("keyup", "space")

        pressed = time.monotonic()
        keys("keydown", "Escape")
        status = wait_exit(process, PATIENCE)
        took = time.monotonic() - pressed
        keys("keyup", "Escape")
        check(status == 0 and took <= 1.0, f"ESC gave status {status} after {took:.2f} s")

        # The compositor goes away under a game in its rounds.
        def start_and_settle():
            nonlocal process
            process = start_game(game, folder, x, log, env, leaks=False)
            check(wait_for(full_screen_picture, PATIENCE, step=0.2),
                  "the game did not show on a second start")
            return process

        check_ends_with_display(log, start_and_settle,
                                lambda: os.killpg(weston.pid, signal.SIGKILL), "Wayland display")
        print(f"{width}x{height} weston: passed")
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()


def run(game, assets, artifacts, desktop):
    folder = tempfile.mkdtemp(prefix="korvastrum-e2e-")
    for name in SPRITES:
        if os.path.exists(os.path.join(assets, name)):
            shutil.copy(os.path.join(assets, name), folder)
    have_sprites = all(os.path.exists(os.path.join(folder, n)) for n in SPRITES)
    log = open(os.path.join(folder, "game.log"), "w+")
    try:
        if desktop == "weston":
            check(have_sprites, "the Wayland check finds the window by its picture: sprites needed")
            for width, height in SCREENS:
                with Session() as session:
                    run_weston(session, game, folder, log, artifacts, width, height)
        else:
            run_x(game, folder, log, artifacts, have_sprites, None if desktop == "x11" else desktop)
        return 0
    except Failure as failure:
        log.seek(0)
        print(f"FAILED: {failure}\n--- game output ---\n{log.read()}", file=sys.stderr)
        return 1
    finally:
        log.close()
        shutil.rmtree(folder, ignore_errors=True)


DESKTOP_TOOLS = {"x11": [], "openbox": ["openbox", "xprop", "dbus-run-session"],
                 "icewm": ["icewm", "xprop", "dbus-run-session"],
                 "xfwm4": ["xfwm4", "xprop", "dbus-run-session"],
                 "mutter": ["mutter", "xprop", "dbus-run-session"],
                 "weston": ["weston", "dbus-run-session"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--game", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--artifacts", default=".")
    parser.add_argument("--desktop", choices=sorted(DESKTOP_TOOLS), default="x11")
    args = parser.parse_args()
    missing = [tool for tool in ["Xvfb", "xdotool", "xwininfo", "import", "convert"]
               + DESKTOP_TOOLS[args.desktop] if shutil.which(tool) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return SKIP
    if not args.game or not os.access(args.game, os.X_OK):
        print(f"skipped: the game binary {args.game!r} was not built")
        return SKIP
    os.makedirs(args.artifacts, exist_ok=True)
    return run(os.path.abspath(args.game), os.path.abspath(args.assets), args.artifacts, args.desktop)


if __name__ == "__main__":
    sys.exit(main())
