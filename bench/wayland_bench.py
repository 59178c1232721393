#!/usr/bin/env python3
"""Measures Tessara natively on a headless sway, side by side in one run with
the benchmark's own least wl_shm client and, where given, another build of
Tessara (an older commit's, say): peak resident memory, CPU of the program
and of sway over a paced run from launch, launch to the first white frame
(from libwayland's own log of the requests, WAYLAND_DEBUG), and the
libraries loaded. Standard library only; not a test.

  bench/wayland_bench.py --build BUILD [--other EXE] [--seconds S]

BUILD holds tessara (main/tessara or tessara) and
tessara_bench_minimal_wayland_client, as bench/run.sh builds them.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import CLIENT_CPUS, SERVER_CPUS, cpu_seconds, log, peak_resident_kb, start, stop  # noqa: E402

SCREENS = [("1920x1080", 1), ("1920x1080", 2), ("3840x2160", 1), ("3840x2160", 2)]


class Sway:
    """A headless sway on one output of the given size and scale, run as
    nobody; the measured programs reach its socket by its full path."""

    def __init__(self, size, scale, logfile, pointer):
        self.width, self.height = (int(v) for v in size.split("x"))
        self.home = tempfile.mkdtemp(prefix="tessara-wayland-bench-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        with open(os.path.join(self.home, "config"), "w") as config:
            config.write(f"xwayland disable\noutput * resolution {size} position 0 0 scale {scale}\n"
                         "default_border none\n")
        for path in (self.home, runtime):
            shutil.chown(path, "nobody", "nogroup")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_RUNTIME_DIR": runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
               "WLR_HEADLESS_OUTPUTS": "1"}
        self.sway = start(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           "sway", "--config", os.path.join(self.home, "config")],
                          cpus=SERVER_CPUS, env=env, stdout=subprocess.DEVNULL, stderr=logfile)
        deadline = time.monotonic() + 20
        self.socket = None
        while self.socket is None:
            names = [n for n in os.listdir(runtime)
                     if n.startswith("wayland-") and not n.endswith(".lock")]
            if names:
                self.socket = os.path.join(runtime, sorted(names)[0])
            elif time.monotonic() > deadline or self.sway.poll() is not None:
                self.close()
                raise RuntimeError("sway did not start (see the log)")
            else:
                time.sleep(0.05)
        self.own_runtime = os.path.join(self.home, "client-runtime")
        os.mkdir(self.own_runtime, 0o700)
        # A pointer on the seat from the start, which clicks for the closing
        # screen.
        self.pointer = start([pointer], env=self.env({}), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=logfile, text=True)
        if self.pointer.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError("the virtual pointer did not start (see the log)")
        time.sleep(0.3)

    def click(self):
        self.pointer.stdin.write(f"click 320 240 {self.width} {self.height}\n")
        self.pointer.stdin.flush()
        self.pointer.stdout.readline()

    def env(self, extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("SDL_") and k not in ("DISPLAY", "LD_PRELOAD")}
        env.update({"WAYLAND_DISPLAY": self.socket, "XDG_RUNTIME_DIR": self.own_runtime})
        env.update(extra)
        return env

    def cpu(self):
        return cpu_seconds(self.sway.pid) if self.sway.poll() is None else 0.0

    def close(self):
        if getattr(self, "pointer", None):
            stop(self.pointer)
        stop(self.sway)
        shutil.rmtree(self.home, ignore_errors=True)


def libraries(pid):
    found = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            path = line.split()[-1] if len(line.split()) >= 6 else ""
            if re.search(r"\.so(\.|$)", path):
                found.add(path)
    return len(found)


# libwayland's log: "[1234567.890]  -> wl_surface@5.commit()", its stamp the
# microseconds of the real-time clock modulo 2^32, printed in milliseconds.
STAMP = re.compile(r"^\[\s*(\d+)\.(\d+)\]")


def log_stamp_now():
    return (int(time.time() * 1e6) % 2**32) / 1000.0


def first_white_ms(log_text, launched):
    """Launch to the first commit of a surface that had a buffer of 600
    pixels or more across attached: the program's white area."""
    wide = set()
    attached = {}
    for line in log_text.splitlines():
        m = re.search(r"create_buffer\(new id (wl_buffer@\d+), \d+, (\d+), (\d+)", line)
        if m and int(m.group(2)) >= 600:
            wide.add(m.group(1))
            continue
        m = re.search(r"-> (wl_surface@\d+)\.attach\((wl_buffer@\d+)", line)
        if m:
            attached[m.group(1)] = m.group(2) in wide
            continue
        m = re.search(r"-> (wl_surface@\d+)\.commit\(\)", line)
        if m and attached.get(m.group(1)):
            stamp = STAMP.match(line)
            if not stamp:
                return None
            at = int(stamp.group(1)) + int(stamp.group(2)) / 1000.0
            return (at - launched) % (2**32 / 1000.0)
    return None


def measure(sway, argv, extra, seconds, logdir, name):
    """One run from launch for `seconds`: the figures, or None where it
    ended early."""
    err_path = os.path.join(logdir, f"{name}.log")
    with open(err_path, "w") as err:
        sway_before = sway.cpu()
        launched = log_stamp_now()
        process = start(argv, cpus=CLIENT_CPUS, env=sway.env(dict(extra, WAYLAND_DEBUG="1")),
                        stdout=subprocess.DEVNULL, stderr=err)
        time.sleep(seconds)
        if process.poll() is not None:
            log(f"{name} ended early: {process.returncode}")
            return None
        figures = {"rss_mib": peak_resident_kb(process.pid) / 1024.0,
                   "cpu_s": cpu_seconds(process.pid),
                   "sway_cpu_s": sway.cpu() - sway_before,
                   "libraries": libraries(process.pid)}
        # With the closing screen, its caption's face loaded.
        sway.click()
        time.sleep(1.5)
        if process.poll() is None:
            figures["rss_closing_mib"] = peak_resident_kb(process.pid) / 1024.0
        stop(process)
    with open(err_path) as f:
        figures["first_white_ms"] = first_white_ms(f.read(), launched)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--other", default=None, help="another tessara to set beside")
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each paced run")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    exe = next(p for p in (os.path.join(args.build, "main", "tessara"),
                           os.path.join(args.build, "tessara")) if os.path.exists(p))
    client = os.path.join(args.build, "tessara_bench_minimal_wayland_client")
    pointer = os.path.join(args.build, "tessara_bench_wayland_pointer")
    rows = [("tessara", [exe], {}), ("least client", [client], {})]
    if args.other:
        # An SDL build takes SDL's Wayland driver only where told.
        rows.append(("other", [args.other], {"SDL_VIDEODRIVER": "wayland"}))
    logdir = tempfile.mkdtemp(prefix="tessara-wayland-bench-logs-")
    print(f"paced runs of {args.seconds:.0f} s from launch, {args.runs} each; "
          "median (min-max); logs in " + logdir)
    print(f"{'screen':<16}{'program':<14}{'peak RSS MiB':>18}{'with closing':>18}{'CPU s':>18}"
          f"{'+sway CPU s':>18}{'first white ms':>20}{'libs':>14}")
    for size, scale in SCREENS:
        results = {name: [] for name, _, _ in rows}
        with open(os.path.join(logdir, f"sway-{size}-{scale}.log"), "w") as swaylog:
            sway = Sway(size, scale, swaylog, pointer)
            try:
                for run in range(args.runs):
                    for name, argv, extra in rows:
                        figures = measure(sway, argv, extra, args.seconds, logdir,
                                          f"{size}-{scale}-{name.replace(' ', '-')}-{run}")
                        if figures:
                            results[name].append(figures)
                        time.sleep(0.3)
            finally:
                sway.close()

        def cell(values, digits):
            values = [v for v in values if v is not None]
            if not values:
                return "-"
            return (f"{statistics.median(values):.{digits}f} "
                    f"({min(values):.{digits}f}-{max(values):.{digits}f})")

        for name, _, _ in rows:
            r = results[name]
            print(f"{size + ' @' + str(scale):<16}{name:<14}"
                  f"{cell([x['rss_mib'] for x in r], 1):>18}"
                  f"{cell([x.get('rss_closing_mib') for x in r], 1):>18}"
                  f"{cell([x['cpu_s'] for x in r], 2):>18}"
                  f"{cell([x['cpu_s'] + x['sway_cpu_s'] for x in r], 2):>18}"
                  f"{cell([x['first_white_ms'] for x in r], 0):>20}"
                  f"{cell([x['libraries'] for x in r], 0):>14}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
