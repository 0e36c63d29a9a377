#!/usr/bin/env python3
"""The Win32 face under Wine against the simulated modem, from outside.

  bench/win32_bench.py BUILD-WINDOWS-X86_64 SIM [ROW...]

Rows (all by default):
  line_rate    DLCI 1 and 2 stream at 5760 octets/s each, the full line of
               115200 bit/s, for CMUX_WINE_BENCH_SECONDS (600; the boxes of
               10,000 lines are full after about 83 s): octets a second the
               modem got onto the line (a program that falls behind holds it
               back through the pseudo-terminal), lines lost, the delay from
               the modem's write to the line in the box, CPU of the program
               and of wineserver, resident memory once the boxes are full and
               at the end, the click on "Очистить поля" under a full box
  unthrottled  the same streams as fast as the line takes them, 20 s
  clear        the line rate with boxes of 1,000 lines, full within 9 s,
               "Очистить поля" clicked every 10 s for 60 s: its answer
  openmux      the modem streams on DLCI 1 at 11,520 octets/s from its UA on,
               "Отрыть MUX" clicked; ten runs: message boxes, lines missing or
               out of order from the first the modem sent
  box_cost     one tick's worth of lines (40) put into a box that holds 1,000,
               10,000 and 1,000,000 lines, in-process, with its painting: the
               median, 99th percentile and largest time of a tick's change

Prints one line of figures a row (and JSON to CMUX_WINE_BENCH_JSON if set).
CMUX_WINE_BENCH_PROGRAM runs another cmux-demo.exe (an older build, to
compare). A Wine prefix is made in a temporary folder, or CMUX_WINE_PREFIX is used as
it is (COM1 must map to PREFIX/../com1, as this script leaves it).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FLAG = 0xF9
STREAM_LINE = 48


def crc_table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xE0 if c & 1 else c >> 1
        t.append(c)
    return t


CRC = crc_table()


def fcs(octets):
    c = 0xFF
    for o in octets:
        c = CRC[c ^ o]
    return 0xFF - c


def logged_frames(path, direction):
    """(time, dlci, control without P/F, info) of each frame in one direction of a modem's log."""
    octets, when = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3 or parts[1] != direction or line.startswith('#'):
                continue
            t = float(parts[0])
            for h in parts[2:]:
                octets.append(int(h, 16))
                when.append(t)
    frames, i = [], 0
    while i + 3 < len(octets):
        if octets[i] != FLAG:
            i += 1
            continue
        n = octets[i + 3] >> 1
        if i + n + 5 >= len(octets) or fcs(octets[i + 1:i + 4]) != octets[i + n + 4]:
            i += 1
            continue
        frames.append((when[i + n + 5], octets[i + 1] >> 2, octets[i + 2] & 0xEF, bytes(octets[i + 4:i + 4 + n])))
        i += n + 6
    return frames


def stream_number(info, dlci):
    if len(info) != STREAM_LINE or not info.endswith(b'\r\n') or not info.startswith(b'%d ' % dlci):
        return -1
    return int(info[2:10])


def box_lines(path, dlci):
    """Numbers of the stream lines a box showed, and how many lines were something else."""
    numbers, garbled = [], 0
    try:
        text = open(path, 'rb').read().decode('utf-8', 'replace')
    except OSError:
        return numbers, 0
    lines = text.split('\r\n')
    if lines and lines[-1] == '':
        lines.pop()
    for line in lines:
        m = re.fullmatch(r'%d (\d{8}) [a-z]{35}' % dlci, line)
        if m:
            numbers.append(int(m.group(1)))
        elif line:
            garbled += 1
    return numbers, garbled


def percentile(values, p):
    if not values:
        return float('nan')
    v = sorted(values)
    at = p / 100 * (len(v) - 1)
    lo = int(at)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (at - lo)


class Wine:
    def __init__(self, build, sim):
        self.build, self.sim = build, sim
        self.program = os.environ.get('CMUX_WINE_BENCH_PROGRAM') or os.path.join(build, 'cmux-demo.exe')
        self.tmp = tempfile.mkdtemp(prefix='cmux-winebench.')
        self.procs = []
        prefix = os.environ.get('CMUX_WINE_PREFIX')
        self.ports = os.path.dirname(prefix) if prefix else self.tmp
        self.env = dict(os.environ, WINEPREFIX=prefix or os.path.join(self.tmp, 'prefix'), WINEDEBUG='-all',
                        WINEDLLOVERRIDES='mscoree,mshtml=', WINEARCH='win64')
        if not prefix:
            self.run(['wineboot', '-i'])
        self.run(['wine', 'reg', 'add', r'HKLM\Software\Wine\Ports', '/v', 'COM1', '/d',
                  os.path.join(self.ports, 'com1'), '/f'])
        self.run(['wine', 'reg', 'add', r'HKCU\Software\Wine\WineDbg', '/v', 'ShowCrashDialog', '/t', 'REG_DWORD',
                  '/d', '0', '/f'])
        self.run(['wineserver', '-w'])
        display = ':%d' % (600 + os.getpid() % 300)
        self.procs.append(subprocess.Popen(['Xvfb', display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.env['DISPLAY'] = display
        self.procs.append(subprocess.Popen(['wineserver', '-p', '-f'], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # Until the display takes clients.
        socket = '/tmp/.X11-unix/X' + display[1:]
        for _ in range(200):
            if os.path.exists(socket):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError('Xvfb did not start on ' + display)

    def run(self, argv):
        subprocess.run(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def winpath(self, path):
        return 'Z:' + path.replace('/', '\\')

    def start_modem(self, args, log):
        link = os.path.join(self.ports, 'com1')
        if os.path.lexists(link):
            os.remove(link)
        p = subprocess.Popen([self.sim, '--link', link, '--log', log] + args, stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(link):
                return p
            time.sleep(0.05)
        raise RuntimeError('the simulated modem did not start')

    def close(self):
        self.run(['wineserver', '-k'])
        for p in self.procs:
            p.terminate()
            p.wait()
        if not os.environ.get('CMUX_WINE_BENCH_KEEP'):
            shutil.rmtree(self.tmp, ignore_errors=True)


def proc_pids(match):
    pids = []
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            if match(int(d)):
                pids.append(int(d))
        except OSError:
            pass
    return pids


def cmdline(pid):
    with open('/proc/%d/cmdline' % pid, 'rb') as f:
        return f.read().replace(b'\0', b' ').decode('utf-8', 'replace')


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def rss_mib(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    return 0


def notes_of(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return [line.split() for line in f]
    except OSError:
        return []


def run_driver(wine, mode, seconds, tag, modem_args, program_args=(), sample=False):
    """Runs the driver against a modem started with modem_args; returns (notes, log, samples)."""
    log = os.path.join(wine.tmp, tag + '.log')
    notes = os.path.join(wine.tmp, tag + '.notes')
    modem = wine.start_modem(modem_args, log)
    driver = subprocess.Popen(['wine', os.path.join(wine.build, 'tests/win32/cmux_win_bench.exe'), mode,
                               str(seconds), wine.winpath(notes), wine.winpath(wine.program)]
                              + list(program_args), env=wine.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    samples = []  # (time, program cpu, wineserver cpu, rss, phase)
    program = server = None
    while driver.poll() is None:
        time.sleep(0.5 if sample else 0.2)
        if not sample:
            continue
        # Processes of this prefix only: another run may be going on beside.
        prefix = b'WINEPREFIX=' + wine.env['WINEPREFIX'].encode() + b'\0'
        ours = lambda p: prefix in open('/proc/%d/environ' % p, 'rb').read()
        if program is None:
            name = os.path.basename(wine.program)
            found = proc_pids(lambda p: name in cmdline(p) and 'cmux_win_bench' not in cmdline(p) and ours(p))
            program = found[0] if found else None
        if server is None:
            found = proc_pids(lambda p: open('/proc/%d/comm' % p).read().startswith('wineserver') and ours(p))
            server = found[0] if found else None
        phase = 'before'
        kinds = [n[0] for n in notes_of(notes) if n]
        if 'start' in kinds:
            phase = 'end' if 'end' in kinds else 'run'
        try:
            if program and server:
                samples.append((time.monotonic(), cpu_seconds(program), cpu_seconds(server), rss_mib(program), phase))
        except OSError:
            program = None
    modem.send_signal(signal.SIGTERM)
    modem.wait()
    return notes_of(notes), log, notes, samples


def clock_offset(notes, frames):
    typed = [float(n[1]) for n in notes if n and n[0] == 'key']
    read = [f[0] for f in frames if f[1] == 1 and f[3] == b'z']
    if not typed or len(read) != len(typed):
        return None
    return max(t - r for t, r in zip(typed, read))


def row_stream(wine, name, rate, seconds):
    streams = ['--stream', '1:%d' % rate, '--stream', '2:%d' % rate]
    notes, log, path, samples = run_driver(wine, 'stream', seconds, name, streams, sample=True)
    start = next((float(n[1]) for n in notes if n and n[0] == 'start'), None)
    end = next((float(n[1]) for n in notes if n and n[0] == 'end'), None)
    sent = logged_frames(log, '<')
    offset = clock_offset(notes, logged_frames(log, '>'))
    if start is None or end is None or offset is None:
        return {'row': name, 'error': 'the run did not go through (start %s end %s offset %s) in %s' % (start, end, offset, path)}
    left = {}
    line_octets = 0
    for at, dlci, control, info in sent:
        if control == 0xEF and dlci in (1, 2):
            number = stream_number(info, dlci)
            if number >= 0:
                left[(dlci, number)] = at + offset
            if start < at + offset <= end:
                line_octets += len(info) + 6
    lost = garbled = disorder = 0
    for dlci in (1, 2):
        numbers, bad = box_lines(path + '.pri%d' % dlci, dlci)
        garbled += bad
        disorder += sum(1 for a, b in zip(numbers, numbers[1:]) if b != a + 1)
        shown = set(numbers)
        first = numbers[0] if numbers else 1 << 60
        for (d, n), at in left.items():
            if d == dlci and start + 1 < at < end - 1 and n >= first and n not in shown:
                lost += 1
    # The box was cleared at the start: while it is not full, its line
    # before the last is the stream's line first + lines - 2.
    # Every line that came into view since the box was last looked at is
    # timed from its own write.
    delays = []
    firsts = {int(n[1]): int(n[2]) for n in notes if n and n[0] == 'first'}
    before, cut = {}, set()
    for n in notes:
        if n and n[0] == 'seen':
            t, dlci, lines = float(n[1]), int(n[2]), int(n[3])
            previous, before[dlci] = before.get(dlci), lines
            if previous is not None and lines < previous:
                cut.add(dlci)  # the front was cut: lines no longer count from the first
            if dlci in cut or firsts.get(dlci, -1) < 0 or previous is None or not 2 <= previous < lines or t <= start:
                continue
            for k in range(previous - 1, lines - 1):
                key = (dlci, firsts[dlci] + k)
                if key in left:
                    delays.append(t - left[key])
    run = [s for s in samples if s[4] == 'run']
    r = {'row': name, 'seconds': round(end - start, 1), 'line_octets_per_s': round(line_octets / (end - start)),
         'not_shown_by_end_lines': lost, 'garbled_lines': garbled, 'out_of_order': disorder,
         'delay_median_ms': round(percentile(delays, 50) * 1e3), 'delay_p99_ms': round(percentile(delays, 99) * 1e3),
         'delay_max_ms': round(percentile(delays, 100) * 1e3),
         'boxes': sum(1 for n in notes if n and n[0] == 'box')}
    if len(run) > 2:
        span = run[-1][0] - run[0][0]
        r['cpu_percent'] = round((run[-1][1] - run[0][1]) / span * 100, 1)
        r['wineserver_cpu_percent'] = round((run[-1][2] - run[0][2]) / span * 100, 1)
        # The boxes hold 10,000 lines 10000 / (rate / 48) s after the start.
        full_at = run[0][0] + 10000 / (rate / STREAM_LINE) + 5 if rate else run[0][0] + 10
        full = [s[3] for s in run if s[0] >= full_at]
        filling = [s for s in run if s[0] < full_at - 5]
        if len(filling) > 2:
            r['cpu_filling_percent'] = round((filling[-1][1] - filling[0][1]) / (filling[-1][0] - filling[0][0]) * 100, 1)
        full_run = [s for s in run if s[0] >= full_at]
        if len(full_run) > 2:
            r['cpu_full_percent'] = round((full_run[-1][1] - full_run[0][1]) / (full_run[-1][0] - full_run[0][0]) * 100, 1)
        r['rss_full_mib'] = round(full[0], 1) if full else None
        r['rss_end_mib'] = round(run[-1][3], 1)
        r['rss_peak_full_mib'] = round(max(full), 1) if full else None
    clears = [float(n[2]) for n in notes if n and n[0] == 'clear']
    if clears:
        r['clear_full_box_ms'] = round(clears[0] * 1e3)
    return r


def row_clear(wine, seconds=60):
    streams = ['--stream', '1:5760', '--stream', '2:5760']
    notes, _, _, _ = run_driver(wine, 'clear', seconds, 'clear', streams, ['--scrollback=1000'])
    answers = [float(n[2]) for n in notes if n and n[0] == 'clear']
    return {'row': 'clear', 'clicks': len(answers), 'clear_answer_max_ms': round(max(answers) * 1e3) if answers else None,
            'clear_answer_median_ms': round(percentile(answers, 50) * 1e3) if answers else None}


def row_openmux(wine, runs=10, seconds=5):
    boxes = bad = 0
    details = []
    for k in range(runs):
        tag = 'openmux%d' % k
        notes, log, path, _ = run_driver(wine, 'openmux', seconds, tag, ['--stream', '1:11520'])
        said = [' '.join(n[1:]) for n in notes if n and n[0] == 'box']
        boxes += 1 if said else 0
        frames = [f for f in logged_frames(log, '<') if f[1] == 1 and f[2] == 0xEF and stream_number(f[3], 1) >= 0]
        sent = [stream_number(f[3], 1) for f in frames]
        offset = clock_offset(notes, logged_frames(log, '>'))
        read = next((float(n[1]) for n in notes if n and n[0] == 'read'), None)
        # Lines the modem had sent more than a tick and a half before the box
        # was read must be in it.
        due = len(sent) if offset is None or read is None else sum(1 for f in frames if f[0] + offset < read - 0.5)
        numbers, garbled = box_lines(path + '.pri1', 1)
        # Every line the modem sent until the box was read, in order, from its first.
        ok = bool(numbers) and numbers == sent[:len(numbers)] and garbled == 0 and len(numbers) >= due
        bad += 0 if ok else 1
        details.append({'box': said, 'shown': len(numbers), 'due': due, 'sent': len(sent), 'garbled': garbled, 'ok': ok})
    return {'row': 'openmux', 'runs': runs, 'message_boxes': boxes, 'runs_with_lines_missing_or_out_of_order': bad,
            'details': details}


def row_box_cost(wine):
    """What one tick's change costs a box at 1,000, 10,000 and 1,000,000 lines (in-process, bench/win32/BoxCost.cpp)."""
    out = subprocess.run(['wine', os.path.join(wine.build, 'tests/win32/cmux_win_boxcost.exe')], env=wine.env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False).stdout
    sizes = []
    for line in out.splitlines():
        if line.startswith('box_cost '):
            sizes.append(dict(kv.split('=') for kv in line.split()[1:]))
    return {'row': 'box_cost', 'details': sizes}


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    build, sim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rows = sys.argv[3:] or ['line_rate', 'unthrottled', 'clear', 'openmux', 'box_cost']
    seconds = float(os.environ.get('CMUX_WINE_BENCH_SECONDS', '600'))
    wine = Wine(build, sim)
    results = []
    try:
        for row in rows:
            if row == 'line_rate':
                r = row_stream(wine, 'line_rate', 5760, seconds)
            elif row == 'unthrottled':
                r = row_stream(wine, 'unthrottled', 0, 20)
            elif row == 'clear':
                r = row_clear(wine)
            elif row == 'openmux':
                r = row_openmux(wine)
            elif row == 'box_cost':
                r = row_box_cost(wine)
            else:
                print('unknown row', row)
                continue
            results.append(r)
            print('win32/%s: %s' % (r['row'], json.dumps({k: v for k, v in r.items() if k not in ('row', 'details')},
                                                        ensure_ascii=False)), flush=True)
            if 'details' in r:
                for d in r['details']:
                    print('   ', json.dumps(d, ensure_ascii=False))
    finally:
        wine.close()
    if os.environ.get('CMUX_WINE_BENCH_JSON'):
        with open(os.environ['CMUX_WINE_BENCH_JSON'], 'w') as f:
            json.dump(results, f, ensure_ascii=False, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main())
