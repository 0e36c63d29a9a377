#!/usr/bin/env python3
"""Runs cmux-demo as installed, away from its build tree.

Either installs the build into a fresh prefix and moves that elsewhere
(--install-from BUILD), or takes a prefix that holds an installation already
(--prefix, e.g. usr/ of a package unpacked with dpkg -x). Then it checks that
every installed file is in its place, runs cmux-demo --version and
cmux-modem-sim --help, starts the menu entry offscreen, and then its
"simulated modem" action: the simulated modem started must be the one
installed beside the program, and it must answer AT with OK on its
pseudo-terminal. cmux-demo is then ended by its PID, and the simulated modem
must end with it.
"""
import argparse
import configparser
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

INSTALLED = [
    "bin/cmux-demo",
    "bin/cmux-modem-sim",
    "share/applications/cmux-demo.desktop",
    "share/icons/hicolor/scalable/apps/cmux-demo.svg",
    "share/icons/hicolor/48x48/apps/cmux-demo.png",
    "share/metainfo/org.example.cmux_demo.metainfo.xml",
    "share/man/man1/cmux-demo.1.gz",
    "share/man/man1/cmux-modem-sim.1.gz",
    "share/doc/cmux-demo/copyright",
]


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The parent's PID is the second field after the command in brackets.
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


def terminal_of(pid):
    """The pseudo-terminal device the simulated modem serves."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if re.fullmatch(r"/dev/pts/\d+", target):
            return target
    return None


def ask_at(device):
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        os.write(fd, b"AT\r")
        answer = b""
        deadline = time.monotonic() + 10
        while b"OK" not in answer and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                answer += os.read(fd, 256)
        return answer
    finally:
        os.close(fd)


def menu_command(desktop_file, group):
    """The command line a menu starts for a group of the desktop entry."""
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str
    entry.read(desktop_file, encoding="utf-8")
    exec_line = entry[group]["Exec"]
    return [word for word in shlex.split(exec_line) if not re.fullmatch(r"%[a-zA-Z]", word)]


def end(process):
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


def check(prefix, version):
    for path in INSTALLED:
        if not os.path.isfile(os.path.join(prefix, path)):
            fail(f"{path} is not installed")
    bindir = os.path.join(prefix, "bin")
    env = {k: v for k, v in os.environ.items() if k != "CMUX_MODEM_SIM"}
    env["QT_QPA_PLATFORM"] = "offscreen"
    # The programs' texts are read in English here (check_language.py reads both).
    env = {k: v for k, v in env.items() if k != "LANGUAGE"}
    env["LC_ALL"] = "C.UTF-8"
    # The menu starts the program by name, found on the PATH.
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin")

    out = subprocess.run(["cmux-demo", "--version"], env=env, capture_output=True, text=True, timeout=30)
    expected = f"cmux-demo {version}" if version else "cmux-demo "
    if out.returncode != 0 or not out.stdout.startswith(expected):
        fail(f"cmux-demo --version: status {out.returncode}, {out.stdout!r} (expected {expected!r})")
    print(out.stdout.strip())

    out = subprocess.run(["cmux-modem-sim", "--help"], env=env, capture_output=True, text=True, timeout=30)
    if out.returncode != 0 or not out.stdout.startswith("Usage: cmux-modem-sim"):
        fail(f"cmux-modem-sim --help: status {out.returncode}, {out.stdout[:80]!r}")

    desktop_file = os.path.join(prefix, "share/applications/cmux-demo.desktop")
    with tempfile.TemporaryDirectory() as home:
        env["HOME"] = home
        env.setdefault("XDG_RUNTIME_DIR", home)

        # The entry itself: the program comes up with no port open and stays.
        command = menu_command(desktop_file, "Desktop Entry")
        print("menu entry:", " ".join(command))
        demo = subprocess.Popen(command, env=env, cwd=home)
        try:
            time.sleep(1.5)
            if demo.poll() is not None:
                fail(f"{' '.join(command)} ended with {demo.returncode}")
        finally:
            end(demo)

        command = menu_command(desktop_file, "Desktop Action simulate")
        print("menu action:", " ".join(command))
        demo = subprocess.Popen(command, env=env, cwd=home)
        simulator = None
        try:
            started = wait_for(lambda: children(demo.pid) or demo.poll() is not None, 30)
            if demo.poll() is not None:
                fail(f"cmux-demo --simulate ended with {demo.returncode}")
            if not started:
                fail("cmux-demo --simulate started no simulated modem")
            simulator = started[0]
            # Until its pseudo-terminal is open the child may not have become
            # the simulated modem yet.
            device = wait_for(lambda: terminal_of(simulator), 10)
            if not device:
                fail("the simulated modem serves no pseudo-terminal")
            exe = os.readlink(f"/proc/{simulator}/exe")
            if os.path.realpath(exe) != os.path.realpath(os.path.join(bindir, "cmux-modem-sim")):
                fail(f"cmux-demo started {exe}, not the cmux-modem-sim installed beside it")
            answer = ask_at(device)
            if b"OK" not in answer:
                fail(f"the simulated modem on {device} answered AT with {answer!r}")
            print(f"{exe} on {device} answers AT with {answer!r}")
            if demo.poll() is not None:
                fail(f"cmux-demo ended with {demo.returncode} while running")
        finally:
            end(demo)
            if simulator and not wait_for(lambda: not alive(simulator), 10):
                os.kill(simulator, signal.SIGKILL)
                fail("the simulated modem outlived cmux-demo")
    print("the simulated modem ended with cmux-demo")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--prefix", help="an installation to run (default: a fresh one from --install-from)")
    ap.add_argument("--install-from", metavar="BUILD", help="install this build folder first")
    ap.add_argument("--version", help="the version cmux-demo --version must name")
    args = ap.parse_args()
    if not args.prefix and not args.install_from:
        ap.error("give --prefix, --install-from or both")

    scratch = None
    prefix = args.prefix
    if not prefix:
        scratch = tempfile.mkdtemp(prefix="cmux-install-")
        prefix = os.path.join(scratch, "moved")
    try:
        if args.install_from:
            # Installed in one place and run from another: nothing may depend
            # on where the prefix was when it was installed.
            installed = os.path.join(scratch, "installed") if scratch else prefix
            cmake = shutil.which("cmake") or "cmake"
            subprocess.run([cmake, "--install", args.install_from, "--prefix", installed], check=True,
                           stdout=subprocess.DEVNULL)
            if installed != prefix:
                os.rename(installed, prefix)
        check(prefix, args.version)
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
