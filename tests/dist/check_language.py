#!/usr/bin/env python3
"""Both programs speak the user's language: --help, a mistake on the command
line and a note on standard error, under a Russian and an English locale
(and LANGUAGE as gettext reads it); the exit status of a kind of mistake is
the same in both programs; without a display cmux-demo says so in one line.
"""
import argparse
import os
import select
import subprocess
import sys
import time

failures = []


def environment(locale, **more):
    env = {k: v for k, v in os.environ.items() if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}
    env.update(locale)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env.update(more)
    return {k: v for k, v in env.items() if v is not None}


def run(command, env):
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)


def expect(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


def note_while_running(command, env, wanted):
    """Starts a program that keeps running, waits for a line on its standard
    error holding `wanted` (or for it to end), ends it, returns that error."""
    p = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seen = ""
    deadline = time.monotonic() + 60
    try:
        while wanted not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([p.stderr], [], [], 1)
            if ready:
                line = p.stderr.readline()
                if not line:
                    break
                seen += line
    finally:
        p.terminate()
        p.wait(timeout=30)
    return seen


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--demo", required=True)
    ap.add_argument("--sim", required=True)
    args = ap.parse_args()

    ru = {"LANG": "ru_RU.UTF-8"}
    en = {"LANG": "en_US.UTF-8"}
    languages = [
        ("ru_RU.UTF-8", ru, "ru"),
        ("en_US.UTF-8", en, "en"),
        ("LC_ALL=ru_RU.UTF-8 over LANG=en_US.UTF-8", {"LANG": "en_US.UTF-8", "LC_ALL": "ru_RU.UTF-8"}, "ru"),
        ("LANGUAGE=ru under en_US.UTF-8", {"LANG": "en_US.UTF-8", "LANGUAGE": "ru"}, "ru"),
        ("LANGUAGE=de:en under ru_RU.UTF-8", {"LANG": "ru_RU.UTF-8", "LANGUAGE": "de:en"}, "en"),
        ("LANGUAGE=ru under the C locale", {"LC_ALL": "C", "LANGUAGE": "ru"}, "en"),
    ]
    usage = {"en": "Usage: ", "ru": "Использование: "}
    unknown = {"en": "unknown option '--bogus' (see --help)", "ru": "неизвестный параметр «--bogus» (см. --help)"}
    for name, locale, lang in languages:
        env = environment(locale)
        for program, bad_value, stem in ((args.demo, "--scrollback=0", "cmux-demo"),
                                         (args.sim, "--baud=0", "cmux-modem-sim")):
            r = run([program, "--help"], env)
            expect(f"{stem} --help under {name}", r.returncode == 0 and r.stdout.startswith(usage[lang]),
                   f"status {r.returncode}, {r.stdout[:60]!r}")
            r = run([program, "--bogus"], env)
            expect(f"{stem} --bogus under {name}",
                   r.returncode == 1 and r.stderr == f"{stem}: {unknown[lang]}\n",
                   f"status {r.returncode}, {r.stderr!r}")
            r = run([program, bad_value], env)
            expect(f"{stem} {bad_value} under {name}", r.returncode == 2 and r.stderr.startswith(stem + ": "),
                   f"status {r.returncode}, {r.stderr!r}")

        # A note on standard error while the program works.
        missing = "/nonexistent-folder/line"
        note = {"en": "no capture: cannot write " + missing, "ru": "захвата не будет: не удается записать " + missing}
        r = run([args.sim, "--capture", missing, "--hangup-after", "0"], env)
        expect(f"cmux-modem-sim's note under {name}", r.returncode == 0 and note[lang] in r.stderr,
               f"status {r.returncode}, {r.stderr!r}")
        trace = {"en": "no trace: cannot write " + missing, "ru": "журнала не будет: не удается записать " + missing}
        said = note_while_running([args.demo, "--simulate", "--trace", missing], env, trace[lang])
        expect(f"cmux-demo's note under {name}", f"cmux-demo: {trace[lang]}" in said, repr(said))

        # No display: one line of its own, not the toolkit's abort.
        r = run([args.demo], environment(locale, QT_QPA_PLATFORM=None, DISPLAY=None, WAYLAND_DISPLAY=None))
        lines = r.stderr.splitlines()
        expect(f"cmux-demo without a display under {name}",
               r.returncode == 4 and len(lines) == 1 and "DISPLAY" in lines[0] and "xvfb-run" in lines[0]
               and (("дисплея" in lines[0]) == (lang == "ru")),
               f"status {r.returncode}, {r.stderr!r}")

    for f in failures:
        print(f)
    if failures:
        return 1
    print(f"both programs in Russian and English under {len(languages)} settings of the locale")
    return 0


if __name__ == "__main__":
    sys.exit(main())
