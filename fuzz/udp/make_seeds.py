#!/usr/bin/env python3
"""Writes the seed inputs of udp_datagram_fuzz (see UdpDatagramFuzz.cpp for the format)."""
import pathlib
import struct

here = pathlib.Path(__file__).parent / "corpus"
here.mkdir(exist_ok=True)


def datagram(op, body):
    return bytes([op, len(body)]) + body


def packet(command, fields=b""):
    return struct.pack(">HH", 4 + len(fields), command) + fields


def text(s):
    return struct.pack(">H", len(s)) + s


login_ok = datagram(0, packet(1, struct.pack(">H", 0) + text(b"1.2.3.4:5000")))
nat_reply = datagram(1, packet(3, text(b"1.2.3.4:5001")))
pong = datagram(2, b"\0\0\0\0" + packet(0x81, struct.pack(">I", 2000)))
ping = datagram(2, b"\0\0\0\0" + packet(0x80, struct.pack(">I", 4000)))
deliver = datagram(2, b"\0\0\0\0" + packet(0x82, struct.pack(">I", 2000)))
tick = bytes([3, 4])
relay = bytes([9, 0])
stream = datagram(7, packet(0x401, b"hello") + packet(0x402, b"x" * 40))

seeds = {
    "login_nat": login_ok + tick + nat_reply + tick,
    "refused": datagram(0, packet(1, struct.pack(">H", 5))) + tick,
    "punch_pong": login_ok + bytes([4, 0]) + tick + deliver + pong + relay + relay + relay + stream + relay + relay,
    "incoming": bytes([8]) + relay + relay + relay + stream + relay + bytes([6, 0]) + tick + relay + relay,
    "ping_short": ping + datagram(2, b"\0\0\0\0\0") + datagram(2, b"\x11" * 22) + datagram(0, b"\0\2"),
    "expire": login_ok + bytes([4, 1, 5, 2]) + bytes([3, 255]) * 20,
}
for name, data in seeds.items():
    (here / name).write_bytes(data)
