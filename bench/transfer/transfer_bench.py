#!/usr/bin/env python3
"""Whole-library transfer benchmark: real vdd-server and vdd-host processes on
127.0.0.1 move a file over uTP (CRC-32 per piece, file writes on the leecher)
from one seeder to one leecher and from four seeders to one leecher.

Prints, per scenario NAME (1to1, 4to1):
  figure: transfer_NAME_rate VALUE MB/s            (10^6 bytes; search to last block)
  figure: transfer_NAME_leecher_cpu VALUE s/GiB    (the leecher's CPU during its run, login included,
                                                    the final SHA-1 check excluded)
  figure: transfer_NAME_seeder_cpu VALUE s/GiB     (all seeders together, over the leecher's run)

  bench/transfer/transfer_bench.py --build-dir build [--size-mib 256] [--runs 3]
Every process it starts is stopped by its pid; its folder is removed.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port(kind, address):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """User + system CPU of a running process, from /proc/<pid>/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime


def run(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


class Bench:
    def __init__(self, build_dir, work, size_mib, block_size):
        self.server_bin = os.path.join(build_dir, "apps/vdd-server/vdd-server")
        self.host_bin = os.path.join(build_dir, "apps/vdd-host/vdd-host")
        self.work = work
        self.size = size_mib << 20
        self.block_size = block_size
        self.processes = []

    def start(self, args, name):
        out = open(os.path.join(self.work, name + ".out"), "w")
        err = open(os.path.join(self.work, name + ".err"), "w")
        env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(self.work, "docs"))
        p = subprocess.Popen(args, stdout=out, stderr=err, env=env)
        self.processes.append(p)
        return p

    def stop_all(self):
        for p in self.processes:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        deadline = time.time() + 10
        for p in self.processes:
            try:
                p.wait(max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.processes = []

    def wait_output(self, name, pattern, seconds):
        path = os.path.join(self.work, name + ".out")
        deadline = time.time() + seconds
        while time.time() < deadline:
            with open(path) as f:
                text = f.read()
            if re.search(pattern, text, re.M):
                return text
            time.sleep(0.05)
        raise RuntimeError(f"{name}: no '{pattern}' in time; stderr: " + open(os.path.join(self.work, name + ".err")).read()[-2000:])

    def setup(self):
        os.makedirs(os.path.join(self.work, "docs"), exist_ok=True)
        w = self.work
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=bench-ca",
             "-keyout", f"{w}/ca.key", "-out", f"{w}/ca.pem"])
        run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
             f"{w}/server.key", "-out", f"{w}/server.csr"])
        with open(f"{w}/san.ext", "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run(["openssl", "x509", "-req", "-days", "1", "-in", f"{w}/server.csr", "-CA", f"{w}/ca.pem", "-CAkey",
             f"{w}/ca.key", "-CAcreateserial", "-extfile", f"{w}/san.ext", "-out", f"{w}/server.pem"])
        with open(f"{w}/game.pak", "wb") as f:
            for _ in range(self.size >> 20):
                f.write(os.urandom(1 << 20))
        self.sha1 = subprocess.run(["sha1sum", f"{w}/game.pak"], check=True, capture_output=True,
                                   text=True).stdout.split()[0]

    def start_server(self):
        w = self.work
        rendezvous = free_port(socket.SOCK_DGRAM, "127.0.0.1")
        natcheck = free_port(socket.SOCK_DGRAM, "127.0.0.2")
        with open(f"{w}/server.ini", "w") as f:
            f.write(f"""[login]
listen = 127.0.0.1:0
certificate = {w}/server.pem
private_key = {w}/server.key
peer_servers = 1=local
[peer]
listen = 127.0.0.1:0
public_host = 127.0.0.1
udp_servers = 127.0.0.1:{rendezvous}
nat_servers = 127.0.0.2:{natcheck}
ticket_secret = transfer-bench-secret-0123456789
[sysconfig]
max_provide = 16
max_receive = 16
min_share_file_size = 1
[rendezvous]
listen = 127.0.0.1:{rendezvous}
[natcheck]
listen = 127.0.0.2:{natcheck}
""")
        self.start([self.server_bin, "--config", f"{w}/server.ini"], "server")
        text = self.wait_output("server", r"^listening natcheck", 10)
        self.login_port = int(re.search(r"^listening login 127\.0\.0\.1:(\d+)", text, re.M).group(1))

    def client(self, name):
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "test_app.ini"), "w") as f:
            # File logs off: the figures are the transfer's, not the log writer's.
            f.write(f"""[Debug]
FileLog=0
[Setting]
UdpPort={free_port(socket.SOCK_DGRAM, "0.0.0.0")}
LANBroadcastClientPort={free_port(socket.SOCK_DGRAM, "0.0.0.0")}
LANBroadcastServerPort={free_port(socket.SOCK_DGRAM, "0.0.0.0")}
P2PLSServerUrl=https://127.0.0.1:{self.login_port}/check_p2p?
HttpsCaFile={self.work}/ca.pem
""")
        return folder

    def scenario(self, seeders, run_index):
        tag = f"s{seeders}r{run_index}"
        pids = []
        # One after the other: clients started in the same millisecond on one
        # machine would get the same client id (MAC address and start tick).
        for i in range(seeders):
            name = f"{tag}seeder{i}"
            p = self.start([self.host_bin, "share", "--config", self.client(name), f"{self.work}/game.pak"], name)
            pids.append(p.pid)
            self.wait_output(name, r"^sharing ", 30)
        before = sum(cpu_seconds(pid) for pid in pids)
        output = os.path.join(self.work, "got.pak")
        name = f"{tag}leecher"
        leecher = self.start([self.host_bin, "get", "--config", self.client(name), "--keyword", self.sha1, "--size",
                              str(self.size), "--block-size", self.block_size, "-o", output, "--progress", "lines"],
                             name)
        status = leecher.wait(300)
        after = sum(cpu_seconds(pid) for pid in pids)
        text = open(os.path.join(self.work, name + ".out")).read()
        if status != 0:
            raise RuntimeError(f"get failed ({status}): " + open(os.path.join(self.work, name + ".err")).read()[-2000:])
        done = re.search(r"^done .* bytes in ([\d.]+) s, ([\d.]+) MB/s, cpu ([\d.]+) s, sha1 \w+ ok", text, re.M)
        os.remove(output)
        # The seeders of this run go; the server stays.
        for p in self.processes[:]:
            if p.pid in pids:
                p.send_signal(signal.SIGTERM)
                p.wait(10)
                self.processes.remove(p)
        gib = self.size / (1 << 30)
        return float(done.group(2)), float(done.group(3)) / gib, (after - before) / gib


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--block-size", default="4M")
    parser.add_argument("--runs", type=int, default=3, help="runs per scenario; the median is printed")
    parser.add_argument("--work-dir", default=None, help="parent of the temporary folder (default: system temp)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vdd-transfer-bench-", dir=args.work_dir)
    bench = Bench(os.path.abspath(args.build_dir), work, args.size_mib, args.block_size)
    try:
        bench.setup()
        bench.start_server()
        for seeders, name in ((1, "1to1"), (4, "4to1")):
            results = []
            for r in range(args.runs):
                results.append(bench.scenario(seeders, r))
                print(f"run {name} {r}: %.1f MB/s, leecher %.2f s/GiB, seeders %.2f s/GiB" % results[-1],
                      file=sys.stderr)
            rate, leecher_cpu, seeder_cpu = (sorted(x)[len(x) // 2] for x in zip(*results))
            print(f"figure: transfer_{name}_rate {rate:.1f} MB/s")
            print(f"figure: transfer_{name}_leecher_cpu {leecher_cpu:.2f} s/GiB")
            print(f"figure: transfer_{name}_seeder_cpu {seeder_cpu:.2f} s/GiB")
            sys.stdout.flush()
    finally:
        bench.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
