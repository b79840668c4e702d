#!/usr/bin/env python3
"""Writes the seed inputs of utp_incoming_fuzz: a valid SYN to a context with
no connection, and a DATA, a STATE with a selective ACK and a FIN for the
connection the fuzzer sets up (receive id 0x2468ACE1, peer seq 0x5679)."""
import pathlib
import struct

HERE = pathlib.Path(__file__).parent / "corpus"


def header(conn, typ, seq, ack, ext=0, window=255):
    return struct.pack(">IIIIBBBHH", conn, 1000, 0, 0, window, ext, typ, seq, ack)


def record(datagram, delay=0):
    return bytes([len(datagram), delay]) + datagram


syn = header(0x11223344, 4, 0x0100, 0, ext=2) + bytes([0, 8]) + bytes(8)
data = header(0x2468ACE1, 0, 0x5679, 0x5677) + b"hello, uTP"
sack = header(0x2468ACE1, 2, 0x5679, 0x5677, ext=1) + bytes([0, 4, 0x05, 0, 0, 0])
fin = header(0x2468ACE1, 1, 0x567A, 0x5677)
reset = header(0x2468ACE1, 3, 0, 0x5679)
HERE.mkdir(exist_ok=True)
(HERE / "syn_no_connection").write_bytes(b"\x00" + record(syn))
(HERE / "data_live").write_bytes(b"\x01" + record(data) + record(sack, 3) + record(fin, 10))
(HERE / "reset_live").write_bytes(b"\x03" + record(data) + record(reset, 1))
