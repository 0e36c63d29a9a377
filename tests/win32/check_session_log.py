#!/usr/bin/env python3
"""Checks what reached the simulated modem in a session of cmux-demo.exe:
the log's computer-to-modem octets ("<seconds> > <hex>" lines) must hold the
commands and one UIH frame per typed character on the right channel."""
import sys

sent = bytearray()
for line in open(sys.argv[1], encoding="ascii"):
    if line.startswith("#") or " > " not in line:
        continue
    sent += bytes.fromhex(line.split(" > ", 1)[1])

def uih(dlci, info):
    """The start of a UIH frame as the program sends it: flag, address with
    C/R set, UIH with P/F, one-octet length."""
    return bytes([0xF9, (dlci << 2) | 3, 0xFF, (len(info) << 1) | 1]) + info

expected = {
    "AT": b"AT\r",
    "AT+CMUX=0": b"AT+CMUX=0\r",
    "SABM on DLCI 0, 1, 2": [bytes([0xF9, (d << 2) | 3, 0x3F, 0x01]) for d in (0, 1, 2)],
    "typed on DLCI 1": [uih(1, c.encode("cp1251")) for c in "Привет, A1"],
    "typed on DLCI 2": [uih(2, c.encode("cp1251")) for c in "Мир 2\r"],
    "the call on DLCI 1": uih(1, b"atd+79001234567\r"),
    "the hang-up on DLCI 2": uih(2, b"ath\r"),
    "the close-down": uih(0, b"\xC3"),
}
failed = False
for what, wanted in expected.items():
    for piece in wanted if isinstance(wanted, list) else [wanted]:
        if bytes(piece) not in sent:
            print(f"FAIL: the modem never got {what}: {bytes(piece).hex(' ')}")
            failed = True
            break
    else:
        print(f"ok: the modem got {what}")
sys.exit(1 if failed else 0)
