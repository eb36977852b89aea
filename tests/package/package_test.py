#!/usr/bin/env python3
"""The game as a player installs it.

Builds the Debian package with scripts/package.sh and checks it: exactly one
korvastrum_VERSION_ARCH.deb, section games, the libraries' packages among its
dependencies, no lintian errors (its warnings are printed), a menu entry that
desktop-file-validate accepts and metainfo that appstreamcli accepts. Then
unpacks it with dpkg-deb -x, installs the build tree with cmake --install
--prefix beside it, and starts each installed game under Xvfb from an empty,
unrelated folder: it must find its own sprites, show the round's first
picture exactly as korvastrum-replay captures it from the committed sprite
files, and end with status 0 on ESC.

Exits 77 (reported as skipped) when a tool it needs is missing.
"""
import argparse
import glob
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from window_test import SKIP, TITLE, Failure, X, check, start_xvfb, wait_for  # noqa: E402

TOOLS = ["dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate", "appstreamcli", "Xvfb",
         "xdotool", "import", "convert"]
APP_ID = "org.korvastrum.korvastrum"
# The packages of the libraries the game links, as shlibdeps names them.
LIBRARY_PACKAGES = ["libc6", "libsdl2-2.0-0", "zlib1g", "libstdc++6", "libenet7", "libnice10", "libusrsctp2", "libssl3",
                    "libsoup-3.0-0", "glib-networking"]


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=600, **kwargs)


def build_package(source, folder, version):
    result = run("bash", os.path.join(source, "scripts", "package.sh"), folder)
    check(result.returncode == 0, f"package.sh failed:\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
    arch = run("dpkg", "--print-architecture").stdout.strip()
    debs = sorted(glob.glob(os.path.join(folder, "*.deb")))
    expected = os.path.join(folder, f"korvastrum_{version}_{arch}.deb")
    check(debs == [expected], f"package.sh wrote {debs}, not just {expected}")
    check(result.stdout.strip().splitlines()[-1] == expected, "package.sh did not print the package's path last")
    return expected


def check_control(deb, version):
    field = lambda name: run("dpkg-deb", "-f", deb, name).stdout.strip()
    check(field("Package") == "korvastrum", f"package name {field('Package')!r}")
    check(field("Version") == version, f"package version {field('Version')!r}, not {version}")
    check(field("Section") == "games", f"section {field('Section')!r}, not games")
    depends = [d.strip().split(" ")[0] for d in field("Depends").split(",")]
    for package in LIBRARY_PACKAGES:
        check(package in depends, f"{package} is not among the dependencies {depends}")
    check(any(d.startswith("libjpeg62") for d in depends), f"no libjpeg62 package among {depends}")


def check_lintian(deb):
    result = run("lintian", "--info", deb)
    tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "X:", "P:")]
    errors = [t for t in tags if t.startswith("E:")]
    print("lintian:", *(tags or ["no tags"]), sep="\n  ")
    check(not errors, "lintian reports errors:\n" + "\n".join(errors))
    check(result.returncode == 0, f"lintian failed (status {result.returncode}): {result.stderr}")


def check_versions(prefix, game, version):
    """The one version, as the installed game, its metainfo and its manual page give it."""
    result = run(game, "--version")
    check(result.returncode == 0 and result.stdout.splitlines()[0] == f"korvastrum {version}",
          f"{game} --version: {result.stdout!r} (status {result.returncode})")
    metainfo = ElementTree.parse(os.path.join(prefix, "share", "metainfo", APP_ID + ".metainfo.xml"))
    releases = [r.get("version") for r in metainfo.getroot().iter("release")]
    check(releases[:1] == [version], f"the metainfo's latest release is {releases[:1]}, not {version}")
    with gzip.open(os.path.join(prefix, "share", "man", "man6", "korvastrum.6.gz"), "rt") as page:
        title = page.readline()
    check(title.startswith(".TH KORVASTRUM 6 ") and f'"korvastrum {version}"' in title,
          f"the manual page's title line is {title!r}")


def check_metadata(prefix):
    desktop = os.path.join(prefix, "share", "applications", APP_ID + ".desktop")
    metainfo = os.path.join(prefix, "share", "metainfo", APP_ID + ".metainfo.xml")
    result = run("desktop-file-validate", desktop)
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate: {result.stdout}{result.stderr}")
    result = run("appstreamcli", "validate", "--no-net", metainfo)
    check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")
    return desktop


def exec_line(desktop, group="Desktop Entry"):
    """The Exec of one group of the menu entry: the entry itself, or an action's."""
    lines, current = [], None
    with open(desktop) as entry:
        for line in entry:
            line = line.rstrip("\n")
            if line.startswith("["):
                current = line[1:-1]
            elif current == group and line.startswith("Exec="):
                lines.append(line[len("Exec="):])
    check(len(lines) == 1, f"the menu entry's [{group}] has {len(lines)} Exec lines")
    return lines[0] if lines else ""


def reference_picture(replay, assets, folder):
    """The round's first presented picture, from the committed sprites, as rows of RGB."""
    script = os.path.join(folder, "idle.keys")
    with open(script, "w") as keys:
        keys.write("\n\n")
    png = os.path.join(folder, "reference.png")
    result = run(replay, script, "--capture", "1", png, cwd=assets)
    check(result.returncode == 0, f"korvastrum-replay failed: {result.stderr}")
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    check(len(raw) == 640 * 480 * 3, "the replay's capture is not 640 x 480")
    return [raw[y * 1920:(y + 1) * 1920] for y in range(480)]


def play_installed(game, reference, work, name):
    """Starts `game` from an empty folder on a 640 x 480 Xvfb screen, where full
    screen shows the picture unscaled; it must match the reference, and ESC must
    end it with status 0. Returns what the game wrote on stderr."""
    elsewhere = tempfile.mkdtemp(prefix="elsewhere-", dir=work)
    xvfb, display = start_xvfb(640, 480)
    x = X(display, 640, 480)
    log_path = os.path.join(work, f"{name}.log")
    with open(log_path, "w+") as log:
        # SDL's dummy audio driver: whether the machine has a sound device
        # (without one the game says so on stderr) does not matter here.
        process = subprocess.Popen([game], cwd=elsewhere, env=dict(x.env, SDL_AUDIODRIVER="dummy"), stdout=log,
                                   stderr=log,
                                   stdin=subprocess.DEVNULL)
        try:
            window = wait_for(x.find_window, 10)
            check(window, f"{name}: no window appeared (exited {process.poll()})")
            check(x.run("xdotool", "getwindowname", str(window)).rstrip("\n") == TITLE, f"{name}: wrong title")
            shot_path = os.path.join(work, f"{name}.png")
            shows_round = wait_for(lambda: x.screenshot(shot_path) == reference, 5, step=0.2)
            check(shows_round, f"{name}: the screen ({shot_path}) is not the replay's first picture")
            x.run("xdotool", "windowfocus", "--sync", str(window))
            x.run("xdotool", "keydown", "Escape")
            try:
                status = process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                status = None
            x.run("xdotool", "keyup", "Escape", check_status=False)
            check(status == 0, f"{name}: ESC ended the game with status {status}, not 0")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            xvfb.terminate()
            xvfb.wait(timeout=5)
        log.seek(0)
        return log.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True, help="the build tree that cmake --install installs")
    parser.add_argument("--replay", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return SKIP

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        started = time.monotonic()
        deb = build_package(args.source, os.path.join(work, "package"), args.version)
        print(f"built {os.path.basename(deb)} in {time.monotonic() - started:.1f} s")
        check_control(deb, args.version)
        check_lintian(deb)

        unpacked = os.path.join(work, "unpacked")
        result = run("dpkg-deb", "-x", deb, unpacked)
        check(result.returncode == 0, f"dpkg-deb -x failed: {result.stderr}")
        desktop = check_metadata(os.path.join(unpacked, "usr"))
        check(exec_line(desktop) == "/usr/games/korvastrum", f"the package's Exec is {exec_line(desktop)!r}")
        computer = exec_line(desktop, "Desktop Action computer")
        check(computer == "/usr/games/korvastrum --computer", f"the action against the computer runs {computer!r}")
        check_versions(os.path.join(unpacked, "usr"), os.path.join(unpacked, "usr", "games", "korvastrum"),
                       args.version)

        prefix = os.path.join(work, "prefix")
        result = run("cmake", "--install", args.build, "--prefix", prefix)
        check(result.returncode == 0, f"cmake --install failed: {result.stdout}{result.stderr}")
        desktop = check_metadata(prefix)
        check(exec_line(desktop) == os.path.join(prefix, "games", "korvastrum"),
              f"the installed menu entry's Exec is {exec_line(desktop)!r}, not the game under {prefix}")

        reference = reference_picture(os.path.abspath(args.replay), os.path.join(args.source, "assets"), work)
        for name, game in (("package", os.path.join(unpacked, "usr", "games", "korvastrum")),
                           ("prefix", os.path.join(prefix, "games", "korvastrum"))):
            said = play_installed(game, reference, work, name)
            check(said == "", f"{name}: the game said on stderr: {said}")
            print(f"{name}: the game from {game} showed the round and ended on ESC with status 0")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
