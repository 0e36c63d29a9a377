#!/usr/bin/env python3
"""Checks what cmux-demo.exe saw of a session under Wine:
check_session_capture.py PROGRAM.pcap MODEM.pcap PROGRAM.trace
- tshark decodes every record of the program's capture as 27.010, with the
  direction the record carries and a good FCS; the close-down, which has no
  length octet, is the one record it calls malformed;
- the program's capture holds the same frames, in the same order, as the
  simulated modem's own capture of the session (one side's sent = the
  other's received);
- the trace tells the operator's part: the buttons and the keys."""
import struct
import subprocess
import sys

CLOSE_DOWN = bytes([0xF9, 0x03, 0xFF, 0x03, 0xC3, 0x03, 0xF9])


def records(path):
    """(direction, frame) of each record of a pcap file of link type 236."""
    data = open(path, "rb").read()
    magic, _, _, _, _, _, link = struct.unpack_from("<IHHiIII", data, 0)
    if magic != 0xA1B2C3D4 or link != 236:
        sys.exit(f"FAIL: {path} is no little-endian pcap of link type 236 ({magic:#x}, {link})")
    out, at = [], 24
    while at < len(data):
        _, _, size, _ = struct.unpack_from("<IIII", data, at)
        body = data[at + 16:at + 16 + size]
        out.append((body[1], body[2:]))
        at += 16 + size
    return out


failed = False


def check(ok, what):
    global failed
    print(("ok: " if ok else "FAIL: ") + what)
    failed |= not ok


program_pcap, modem_pcap, trace = sys.argv[1:4]
program = records(program_pcap)
modem = records(modem_pcap)
check(len(program) > 20, f"the program captured {len(program)} frames")
for direction, name in ((0, "to the modem"), (1, "from the modem")):
    mine = [f for d, f in program if d == direction]
    theirs = [f for d, f in modem if d == direction]
    check(mine == theirs, f"both captures hold the same {len(mine)} frames {name}, in the same order")

fields = subprocess.run(
    ["tshark", "-r", program_pcap, "-T", "fields", "-E", "separator=|", "-e", "frame.protocols", "-e",
     "mux27010.direction", "-e", "mux27010.checksum_correct", "-e", "_ws.malformed"],
    capture_output=True, text=True, check=True).stdout.splitlines()
check(len(fields) == len(program), f"tshark reads all {len(program)} records")
close_downs = 0
for i, (line, (direction, frame)) in enumerate(zip(fields, program), 1):
    protocols, decoded_direction, fcs_good, malformed = (line.split("|") + [""] * 4)[:4]
    close_down = frame == CLOSE_DOWN
    close_downs += close_down
    problems = []
    if protocols.split(":")[0] != "mux27010":
        problems.append(f"decoded as {protocols}")
    if not decoded_direction or int(decoded_direction, 16) != direction:
        problems.append(f"direction {decoded_direction!r}, the record says {direction}")
    if bool(malformed) != close_down:
        problems.append("malformed" if malformed else "the close-down not called malformed")
    if not close_down and not fcs_good:
        problems.append("FCS not good")
    if problems:
        check(False, f"record {i} ({frame.hex(' ')}): " + "; ".join(problems))
check(close_downs == 2, f"{close_downs} close-downs, at \"Найти модем\" and at \"Закрыть MUX\"")

# "<ms> <mark> <text>": mark * for the operator, > and < for the line.
events = [line.split(None, 2) for line in open(trace, encoding="utf-8").read().splitlines()
          if line.strip() and not line.startswith("#")]
story = [e[2] for e in events if len(e) == 3 and e[1] == "*"]
lines = [" ".join(e[1:]) for e in events]
for wanted in ('click Find "Найти модем"', 'click OpenM "Отрыть MUX"', 'key Pere1 "П"', 'key Pere2 "\\r"',
               'click Call', 'click NormalATH', 'click CloseM "Закрыть MUX"', 'click Free "Освободить модем"',
               'click Button1'):
    check(any(s.startswith(wanted) for s in story), f"the trace has the operator's {wanted}")
check(any(line.startswith("> SABM DLCI 1 ") for line in lines) and any(line.startswith("< UA DLCI 1 ") for line in lines),
      "the trace has the frames both ways")
sys.exit(1 if failed else 0)
