#!/usr/bin/env python3
"""Loses and returns the microphone and the cable N times each while tvx_headless runs, and
checks after every return that the cable carries the processed voice at the level it had before.

Runs against the sound server the environment points at (a test bed: "Mic Feed"/"Test Microphone"
and the cable pair "CABLE Input"/"CABLE Output", see tests/support/pulse_testbed.sh), takes minutes,
so it is a script, not a CI test:

    tests/engine/audio/return_cycles.py --headless build/tools/tvx_headless [--cycles 20] [--load]

The microphone hears a 6 s loop: 3 s of a 1 kHz tone at -10.5 dBFS, 3 s at -60 dBFS. The chain
brings the loud part to its processed level and its gate closes on the quiet one. After each
return, 6.5 s of "CABLE Output" (one channel) are recorded: the loud level must stay within 1 dB
of the level before the first loss (the raw tone would come out at -10.5), the quiet part must
stay gated. --load runs one busy loop per core this process may run on (its affinity, as taskset
set it) at normal priority meanwhile (killed by pid).
"""

import argparse
import math
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time

RATE = 48000


def tone_loop():
    samples = []
    for part, dbfs in ((0, -10.5), (1, -60.0)):
        amp = 10 ** (dbfs / 20) * math.sqrt(2)  # RMS at dbfs
        for i in range(3 * RATE):
            samples.append(amp * math.sin(2 * math.pi * 1000 * i / RATE))
    return struct.pack("<%df" % len(samples), *samples)


def pactl(*args):
    return subprocess.run(["pactl", *args], capture_output=True, text=True, check=False).stdout


def module_of(pattern):
    """(index, name, argument) of the first module whose argument matches."""
    for line in pactl("list", "short", "modules").splitlines():
        parts = line.split("\t")
        if len(parts) >= 3 and re.search(pattern, parts[2]):
            return parts[0], parts[1], parts[2]
    return None


def record_levels(seconds=6.5):
    proc = subprocess.Popen(["parec", "--device=cable_out", "--raw", "--format=float32le", "--rate=%d" % RATE,
                             "--channels=1", "--channel-map=front-left", "--latency-msec=20"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = bytearray()
    deadline = time.monotonic() + seconds

    def reader():
        while True:
            chunk = proc.stdout.read(4800)
            if not chunk:
                return
            data.extend(chunk)

    t = threading.Thread(target=reader)
    t.start()
    time.sleep(max(0.0, deadline - time.monotonic()))
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    t.join()
    n = len(data) // 4
    x = struct.unpack("<%df" % n, bytes(data[: n * 4]))
    win = RATE // 10
    levels = []
    for k in range(0, n - win + 1, win):
        s = sum(v * v for v in x[k:k + win]) / win
        levels.append(10 * math.log10(s) if s > 1e-14 else -140.0)
    levels.sort()
    if len(levels) < 10:
        return None, None
    cut = max(1, int(len(levels) * 0.4))
    quiet = levels[:cut][len(levels[:cut]) // 2]
    loud = levels[-cut:][len(levels[-cut:]) // 2]
    return loud, quiet


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--cycles", type=int, default=20)
    ap.add_argument("--load", action="store_true")
    ap.add_argument("--away", type=float, default=2.0, help="seconds a device stays away")
    ap.add_argument("--settle", type=float, default=4.5, help="seconds after a return before recording")
    ap.add_argument("--label", default="")
    args = ap.parse_args()

    busy = []
    if args.load:
        # The cores taskset left us, not the machine's: 8 loops on a 2-core share measured a
        # machine four times as loaded as the one asked for.
        for _ in range(len(os.sched_getaffinity(0))):
            busy.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))

    loop = tone_loop()
    feeder = subprocess.Popen(["pacat", "--playback", "--device=mic_feed", "--raw", "--format=float32le",
                               "--rate=%d" % RATE, "--channels=1", "--channel-map=mono", "--latency-msec=50"],
                              stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    stop = threading.Event()

    def feed():
        try:
            while not stop.is_set():
                feeder.stdin.write(loop)
                feeder.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    threading.Thread(target=feed, daemon=True).start()

    log = open(os.path.join(os.environ.get("TMPDIR", "/tmp"), "return_cycles_%d.log" % os.getpid()), "w")
    engine = subprocess.Popen([args.headless, "--input=Test Microphone", "--cable=CABLE Input"],
                              stdout=log, stderr=subprocess.STDOUT)
    results = []
    failures = 0
    try:
        time.sleep(6)
        base_loud, base_quiet = record_levels()
        print("%s baseline: loud %.1f dBFS, quiet %.1f dBFS" % (args.label, base_loud, base_quiet), flush=True)

        def lose_and_return(kind):
            if kind == "mic":
                mods = [module_of(r"source_name=test_mic")]
            else:
                mods = [module_of(r"source_name=cable_out"), module_of(r"sink_name=cable_in")]
            if any(m is None for m in mods):
                return "module missing"
            for m in mods:
                pactl("unload-module", m[0])
            time.sleep(args.away)
            for m in reversed(mods):
                pactl("load-module", m[1], m[2])
            return ""

        for kind in ("mic", "cable"):
            for cycle in range(1, args.cycles + 1):
                problem = lose_and_return(kind)
                time.sleep(args.settle)
                loud, quiet = record_levels()
                ok = (not problem and loud is not None and abs(loud - base_loud) <= 1.0
                      and quiet <= max(base_quiet + 6.0, -70.0))
                failures += 0 if ok else 1
                results.append((kind, cycle, loud, quiet, ok))
                print("%s %-5s %2d: loud %6.1f quiet %6.1f %s %s" % (args.label, kind, cycle, loud if loud is not None else float("nan"),
                                                                 quiet if quiet is not None else float("nan"),
                                                                 "ok" if ok else "FAIL", problem), flush=True)
    finally:
        engine.send_signal(signal.SIGINT)
        try:
            engine.wait(10)
        except subprocess.TimeoutExpired:
            engine.kill()
        stop.set()
        feeder.kill()
        feeder.wait()
        for p in busy:
            p.kill()
            p.wait()
        log.close()

    with open(log.name) as f:
        lines = [l for l in f.read().splitlines() if l.startswith("mic ")]
    for kind in ("mic", "cable"):
        rows = [r for r in results if r[0] == kind]
        louds = [r[2] for r in rows if r[2] is not None]
        quiets = [r[3] for r in rows if r[3] is not None]
        if louds:
            print("%s %s: %d/%d ok, loud %.1f..%.1f dBFS (baseline %.1f), quiet max %.1f dBFS (baseline %.1f)"
                  % (args.label, kind, sum(1 for r in rows if r[4]), len(rows), min(louds), max(louds), base_loud,
                     max(quiets), base_quiet))
    if lines:
        print("%s last status: %s" % (args.label, lines[-1]))
    print("%s engine log: %s" % (args.label, log.name))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
