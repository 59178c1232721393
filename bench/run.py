#!/usr/bin/env python3
"""Measures Tessara under private Xvfb servers and prints its figures next to
their targets and next to the peer's. Standard library only; bench/run.sh
builds what this needs and calls it with --build."""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# compare.py imports this file as "run" and must find this same module.
sys.modules.setdefault("run", sys.modules[__name__])
import compare  # noqa: E402

STEPS = 4000
PAUSE_S = 1.0
# Not black and not white, so that the program's black window shows up.
ROOT_COLOUR = "2a4d69"
PEER = "/usr/libexec/xscreensaver/qix"
PEER_ARGS = ["-count", "4", "-segments", "74", "-spread", "4", "-size", "0", "-hollow",
             "-linear", "-non-transparent", "-geometry", "640x480+0+0", "-delay", "0"]
# The peer at its own pace (about 48 frames a second here), for the desktops.
PEER_PACED_ARGS = PEER_ARGS[:PEER_ARGS.index("-delay")]
PEER_PACED_S = 30.0
# The desktops measured with --desktops: what runs beside the X server, each
# command started in turn with a private home and session bus.
DESKTOPS = [
    ("bare Xvfb", []),
    ("xfwm4 with its compositor", [["xfwm4", "--compositor=on"]]),
    ("picom over openbox", [["openbox"], ["picom", "--config", "/dev/null"]]),
    # Not Xvfb but sway's own Xwayland (see SwayXwayland): the tools it takes.
    ("Xwayland on sway", [["sway"], ["Xwayland"], ["xhost"], ["setpriv"]]),
    # Tessara on its own Wayland platform, the peer (X only) through Xwayland.
    ("native Wayland on sway", [["sway"], ["Xwayland"], ["xhost"], ["setpriv"], ["grim"]]),
]
SWAY = "Xwayland on sway"
NATIVE_WAYLAND = "native Wayland on sway"
# Where the screen cannot be watched, Tessara is timed over this much of
# its drawing from launch.
TIMED_S = 60.0
# The program's switch that runs it unpaced, as fast as it draws.
UNPACED = {"TESSARA_UNPACED": "1"}
# What a user gets: paced to the display's refresh.
DEFAULT_ENVIRONMENT = {}
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

started = []  # every process group this script started, newest last


# What the benchmark is doing now, for the one line that says which run
# failed.
stage = "setting up"


def log(message):
    global stage
    stage = message.rstrip(" .")
    print(message, file=sys.stderr, flush=True)


class ProbeReport(dict):
    """The probe's report, a list of values for each key it printed. A key
    it never printed is a point of the run it never saw."""

    def __missing__(self, key):
        raise RuntimeError(f"program run: the probe reported no '{key}' (see the log)")


# The X server and the measured client each keep a CPU of their own, the
# same two for Tessara and the peer: a process moved between CPUs mid-run,
# or sharing one with the other side, costs a different amount each time.
USABLE_CPUS = sorted(os.sched_getaffinity(0))
SERVER_CPUS = {USABLE_CPUS[-1]} if len(USABLE_CPUS) >= 2 else set(USABLE_CPUS)
CLIENT_CPUS = {USABLE_CPUS[-2]} if len(USABLE_CPUS) >= 2 else set(USABLE_CPUS)
# A window manager or compositor, where one runs, on a third.
DESKTOP_CPUS = {USABLE_CPUS[-3]} if len(USABLE_CPUS) >= 3 else set(USABLE_CPUS)


def start(args, cpus=None, **kwargs):
    cpus = cpus or CLIENT_CPUS
    process = subprocess.Popen(args, start_new_session=True,
                               preexec_fn=lambda: os.sched_setaffinity(0, cpus), **kwargs)
    started.append(process)
    return process


def stop(process, grace=3.0):
    """Ends the process group the process leads, politely first."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        # Whatever it left in its group (a probe's program, say) goes too.
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        pass
    if process in started:
        started.remove(process)


def stop_all():
    for process in reversed(list(started)):
        stop(process, grace=1.0)


def cpu_seconds(pid, reaped_children=False):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is field 3 (state): utime is field 14, stime 15; the reaped
    # children's cutime 16, cstime 17.
    last = 15 if reaped_children else 13
    return sum(int(field) for field in fields[11:last]) / CLOCK_TICKS


def peak_resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def clean_env(display, extra):
    # The caller's SDL settings would steer the reference build that
    # compare.py runs; none reach a measured program.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("SDL_") and k != "TESSARA_UNPACED"}
    env.pop("LD_PRELOAD", None)
    # On X only, even where the benchmark runs inside a Wayland session.
    env.pop("WAYLAND_DISPLAY", None)
    env["DISPLAY"] = display
    env.update(extra)
    return env


# Display numbers the benchmark's servers take, above those the end-to-end
# tests (from :90) and xvfb-run (:99) choose and those of desktops (from :0).
# A number is taken only where no lock file or socket names it, and the
# server's own lock settles a race: where another took it first, the server
# ends at once and the next number is tried.
FIRST_DISPLAY = 500
LAST_DISPLAY = 899


def display_taken(number):
    return (os.path.exists(f"/tmp/.X{number}-lock") or
            os.path.exists(f"/tmp/.X11-unix/X{number}"))


class Xvfb:
    def __init__(self, size, logfile):
        self.size = size
        for number in range(FIRST_DISPLAY, LAST_DISPLAY + 1):
            if display_taken(number):
                continue
            if self.try_display(number, logfile):
                self.display = f":{number}"
                self.pid = self.process.pid
                return
        raise RuntimeError(f"no free display number from :{FIRST_DISPLAY} to :{LAST_DISPLAY}")

    def try_display(self, number, logfile):
        """Starts Xvfb on the number; False where it ended without it."""
        read_end, write_end = os.pipe()
        # With a number of its own, -displayfd only says when the server is
        # ready.
        self.process = start(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0",
                              f"{self.size}x24", "-nolisten", "tcp", "-noreset"],
                             cpus=SERVER_CPUS, pass_fds=[write_end],
                             stdout=subprocess.DEVNULL, stderr=logfile)
        os.close(write_end)
        said = b""
        deadline = time.monotonic() + 20
        try:
            while not said.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not start (see the log)")
                chunk = os.read(read_end, 64)
                if not chunk:
                    # It ended: the number was someone else's after all.
                    stop(self.process)
                    return False
                said += chunk
        finally:
            os.close(read_end)
        if said.decode().strip() != str(number):
            stop(self.process)
            raise RuntimeError(f"Xvfb took display {said.decode().strip()}, not :{number}")
        return True

    def close(self):
        stop(self.process)


class Desktop:
    """A window manager and what goes with it on a server, with a private
    home and session bus, as a user's session would have them."""

    def __init__(self, server, commands, logfile):
        self.home = tempfile.mkdtemp(prefix="tessara-bench-home-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        bus = os.path.join(runtime, "bus")
        self.session_env = {"HOME": self.home, "XDG_RUNTIME_DIR": runtime,
                            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                            "NO_AT_BRIDGE": "1"}
        self.processes = []
        if not commands:
            return
        env = clean_env(server.display, self.session_env)
        self.processes.append(start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     f"--address=unix:path={bus}"], cpus=DESKTOP_CPUS, env=env,
                                    stdout=subprocess.DEVNULL, stderr=logfile))
        deadline = time.monotonic() + 10
        while not os.path.exists(bus):
            if time.monotonic() > deadline or self.processes[0].poll() is not None:
                raise RuntimeError("the session bus did not start")
            time.sleep(0.05)
        self.session_env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        env = clean_env(server.display, self.session_env)
        for command in commands:
            process = start(command, cpus=DESKTOP_CPUS, env=env, stdout=subprocess.DEVNULL,
                            stderr=logfile)
            self.processes.append(process)
            # Time to take the screen (and to start compositing) before the
            # next one or the measured program comes.
            time.sleep(2.0)
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended at start (see the log)")

    def cpu(self):
        return sum(cpu_seconds(p.pid) for p in self.processes if p.poll() is None)

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        shutil.rmtree(self.home, ignore_errors=True)


class SwayXwayland:
    """A headless sway with its Xwayland, in place of Xvfb and a desktop.
    Sway will not run as root, so it runs as nobody and lets root's
    programs in; its Xwayland takes the display number it picks itself.
    Rootless Xwayland gives no root window to read pixels from, so runs
    there are timed, not watched."""

    def __init__(self, size, logfile, scale=1):
        self.size, self.scale = size, scale
        self.home = tempfile.mkdtemp(prefix="tessara-bench-sway-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        said = os.path.join(self.home, "display")
        with open(os.path.join(self.home, "config"), "w") as config:
            width, height = size.split("x")
            config.write(f"xwayland enable\n"
                         f"output * resolution {width}x{height} position 0 0 scale {scale}\n"
                         f"exec sh -c 'xhost +si:localuser:root >/dev/null && "
                         f"echo $DISPLAY > {said}.new && mv {said}.new {said}'\n")
        for path in (self.home, runtime):
            shutil.chown(path, "nobody", "nogroup")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_RUNTIME_DIR": runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
               "WLR_HEADLESS_OUTPUTS": "1"}
        # Without scanout: a headless output would hand a full-screen
        # window's one shm buffer straight to the output and skip composing
        # it, which no real screen does with shm buffers; a client with a
        # subsurface is composed either way, so the comparison would not be
        # like for like.
        self.sway = start(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           "sway", "-D", "noscanout", "--config",
                           os.path.join(self.home, "config")],
                          cpus=SERVER_CPUS, env=env, stdout=subprocess.DEVNULL, stderr=logfile)
        deadline = time.monotonic() + 20
        while not os.path.exists(said):
            if time.monotonic() > deadline or self.sway.poll() is not None:
                self.close()
                raise RuntimeError("sway or its Xwayland did not start (see the log)")
            time.sleep(0.05)
        with open(said) as f:
            self.display = f.read().strip()
        self.pid = next((int(pid) for pid in os.listdir("/proc")
                         if pid.isdigit() and self.xwayland_of_sway(pid)), None)
        if self.pid is None:
            self.close()
            raise RuntimeError("no Xwayland process")
        # The measured programs are root's: a runtime directory of their own,
        # and sway's Wayland socket by its full path.
        own_runtime = os.path.join(self.home, "root-runtime")
        os.mkdir(own_runtime, 0o700)
        self.session_env = {"XDG_RUNTIME_DIR": own_runtime}
        self.wayland_display = next(
            (os.path.join(runtime, name) for name in sorted(os.listdir(runtime))
             if name.startswith("wayland-") and not name.endswith(".lock")), None)

    def xwayland_of_sway(self, pid):
        # Sway's Xwayland is no child of sway (wlroots forks it twice): it is
        # the Xwayland of the display sway named.
        try:
            with open(f"/proc/{pid}/cmdline") as f:
                words = f.read().split("\0")
        except OSError:
            return False
        return os.path.basename(words[0]) == "Xwayland" and words[1:2] == [self.display]

    def wayland_env(self, extra):
        """A Wayland client's environment: sway's socket and no X display."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        for name in ("LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(self.session_env)
        env["WAYLAND_DISPLAY"] = self.wayland_display
        env.update(extra)
        return env

    def cpu(self):
        """The compositor's own CPU; Xwayland's is the X server's."""
        return cpu_seconds(self.sway.pid) if self.sway.poll() is None else 0.0

    def close(self):
        stop(self.sway)
        shutil.rmtree(self.home, ignore_errors=True)


class Bench:
    def __init__(self, build, logfile, work):
        self.build = Path(build)
        self.exe = self.find(["main/tessara", "tessara"])
        self.probe = self.find(["tessara_bench_probe", "bench/tessara_bench_probe"])
        self.counter = self.find(["tessara_bench_frame_counter.so",
                                  "bench/tessara_bench_frame_counter.so"])
        self.core_bench = self.find(["tessara_drawing_step_bench",
                                     "bench/tessara_drawing_step_bench"])
        self.client = self.find(["tessara_bench_paced_client",
                                 "bench/tessara_bench_paced_client"])
        self.pointer = self.find(["tessara_bench_wayland_pointer",
                                  "bench/tessara_bench_wayland_pointer"])
        self.log = logfile
        self.work = Path(work)

    def find(self, candidates):
        for name in candidates:
            if (self.build / name).is_file():
                return str(self.build / name)
        raise RuntimeError(f"{candidates[0]} is not in {self.build}: build it first")

    def set_root(self, server):
        subprocess.run([self.probe, "set-root", ROOT_COLOUR], check=True,
                       env=clean_env(server.display, {}), stderr=self.log)

    def program(self, server, path, probe_args, timeout, exe=None):
        """One probed run of the program (or of `exe`); returns the probe's report."""
        args = [self.probe, "run", "--server-pid", str(server.pid), *probe_args, "--",
                exe or self.exe]
        process = start(args, cpus=CLIENT_CPUS, env=clean_env(server.display, path),
                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        try:
            out, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"program run: no result within {timeout:.0f} s")
        finally:
            stop(process)
        report = ProbeReport()
        for line in out.splitlines():
            key, *values = line.split()
            report[key] = values
        if "error" in report:
            raise RuntimeError("program run: " + " ".join(report["error"]))
        return report

    def cycle_run(self, server, path, timeout=60.0, poll_ms=10, exe=None):
        r = self.program(server, path, ["--until-black", "--startup-poll-ms", "2",
                                        "--poll-ms", str(poll_ms), "--timeout-s", str(timeout)],
                         timeout + 20, exe)
        white = float(r["white"][0])
        black = float(r["black"][0])
        _, program, xserver = map(float, r["until_black"])
        # Black was seen within one poll after it came: count half of one.
        drawing = black - poll_ms / 2000.0 - white - PAUSE_S
        until = float(r["until_black"][0])
        result = {"program": program / STEPS, "server": xserver / STEPS,
                  "steps_per_s": STEPS / drawing if drawing > 0 else float("nan"),
                  "cpu_pct": 100.0 * (program + xserver) / until if until > 0 else float("nan"),
                  "threads": int(float(r["threads_max"][0])) if "threads_max" in r else -1,
                  "hwm_kb": int(float(r["hwm_kb"][0])), "white": white,
                  "hwm_mib": float(r["hwm_kb"][0]) / 1024.0,
                  "polls": int(float(r["polls_until_black"][0]))}
        if "pause_cpu" in r:
            dt, dp, _ = map(float, r["pause_cpu"])
            result["pause_pct"] = 100.0 * dp / dt
        return result

    def closing_run(self, server, until_black, path=UNPACED):
        args = ["--click-after-ms", "0" if until_black else "300", "--closing"]
        if until_black:
            args += ["--until-black"]
        r = self.program(server, path, args, 90)
        result = {"shown": float(r["shown"][0]), "white": float(r["white"][0]),
                  "tiles": float(r["tiles"][0]) - float(r["click"][0]),
                  "hwm_kb": int(float(r["hwm_kb"][0])),
                  "exit_status": int(r["exit"][1]),
                  "closing_len": float(r["exit"][0]) - float(r["tiles"][0])}
        if "closing_cpu" in r:
            dt, dp, _ = map(float, r["closing_cpu"])
            result["closing_pct"] = 100.0 * dp / dt
        if "pause_cpu" in r:
            dt, dp, _ = map(float, r["pause_cpu"])
            result["pause_pct"] = 100.0 * dp / dt
        return result

    def peer_run(self, server, frames=STEPS, timeout=60.0):
        count_file = self.work / "peer-frames.txt"
        count_file.unlink(missing_ok=True)
        env = clean_env(server.display, {"LD_PRELOAD": self.counter,
                                         "BENCH_FRAME_FILE": str(count_file),
                                         "BENCH_FRAME_LIMIT": str(frames)})
        server_before = cpu_seconds(server.pid)
        launched = time.monotonic()
        process = start([PEER, *PEER_ARGS], env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        try:
            # The shim writes the file at the last frame and then sleeps, so
            # both CPU counters stand still from there on.
            while not (count_file.exists() and count_file.read_text().endswith("\n")):
                if process.poll() is not None:
                    raise RuntimeError(f"the peer exited early ({process.returncode})")
                if time.monotonic() - launched > timeout:
                    raise RuntimeError("the peer did not reach its frame count")
                time.sleep(0.005)
            words = count_file.read_text().split()
            info = dict(zip(words[::2], map(float, words[1::2])))
            peer_cpu = cpu_seconds(process.pid)
            server_cpu = cpu_seconds(server.pid) - server_before
            hwm = peak_resident_kb(process.pid)
        finally:
            stop(process)
        n = int(info["frames"])
        first = info["first_draw"] - launched
        return {"program": peer_cpu / n, "server": server_cpu / n, "hwm_kb": hwm,
                "first_draw": first,
                "frames_per_s": n / (info["limit_at"] - info["first_draw"])}

    def desktop_cycle(self, server, desktop):
        """Tessara paced in the desktop, launch to the hold, with the
        desktop's own CPU over the same time."""
        before, began = desktop.cpu(), time.monotonic()
        result = self.cycle_run(server, dict(desktop.session_env), timeout=150.0, poll_ms=20)
        result["desktop_pct"] = 100.0 * (desktop.cpu() - before) / (time.monotonic() - began)
        return result

    def startup_runs(self, server, desktop, runs=3):
        """Launch to the window shown (the first pixel at the area's corner
        that is not what the screen showed before, in the compositor's
        output where one composites) and to the first white frame, in the
        default environment, `runs` times."""
        results = []
        for _ in range(runs):
            r = self.program(server, dict(desktop.session_env),
                             ["--startup-poll-ms", "1", "--timeout-s", "20"], 40)
            results.append({"shown": float(r["shown"][0]), "white": float(r["white"][0])})
            # The window manager and compositor settle after the window goes.
            time.sleep(0.5)
        return results

    def timed_run(self, server, desktop, args, env, seconds):
        """A program run for `seconds` from launch: its CPU and the X
        server's, and the desktop's, in % of a core."""
        server_before, desktop_before = cpu_seconds(server.pid), desktop.cpu()
        began = time.monotonic()
        process = start(args, env=clean_env(server.display, {**env, **desktop.session_env}),
                        stdout=subprocess.DEVNULL, stderr=self.log)
        try:
            time.sleep(seconds)
            if process.poll() is not None:
                raise RuntimeError(f"{args[0]} exited early ({process.returncode})")
            own = cpu_seconds(process.pid, reaped_children=True)
            xserver = cpu_seconds(server.pid) - server_before
            desk = desktop.cpu() - desktop_before
            elapsed = time.monotonic() - began
        finally:
            stop(process)
        return {"cpu_pct": 100.0 * (own + xserver) / elapsed,
                "desktop_pct": 100.0 * desk / elapsed}

    def wayland_run(self, sway, seconds):
        """Tessara on Wayland for `seconds` from launch: its CPU
        and sway's (and the idle Xwayland's) in % of a core, its peak
        resident memory and the most threads seen."""
        if not sway.wayland_display:
            raise RuntimeError("sway opened no Wayland socket")
        sway_before, xwayland_before = sway.cpu(), cpu_seconds(sway.pid)
        began = time.monotonic()
        process = start([self.exe], env=sway.wayland_env({}),
                        stdout=subprocess.DEVNULL, stderr=self.log)
        threads = 0
        try:
            # Threads are read through the run: a loader's helper may come
            # and go.
            while time.monotonic() - began < seconds:
                if process.poll() is not None:
                    raise RuntimeError(f"{self.exe} on Wayland exited early "
                                       f"({process.returncode})")
                with open(f"/proc/{process.pid}/status") as f:
                    for line in f:
                        if line.startswith("Threads:"):
                            threads = max(threads, int(line.split()[1]))
                time.sleep(0.1)
            own = cpu_seconds(process.pid, reaped_children=True)
            desk = sway.cpu() - sway_before
            xwayland = cpu_seconds(sway.pid) - xwayland_before
            hwm = peak_resident_kb(process.pid)
            elapsed = time.monotonic() - began
        finally:
            stop(process)
        return {"program_pct": 100.0 * own / elapsed, "cpu_pct": 100.0 * (own + xwayland) / elapsed,
                "desktop_pct": 100.0 * desk / elapsed, "hwm_mib": hwm / 1024.0,
                "threads": threads}

    def wayland_closing_run(self, sway, click_after=1.0, timeout=60.0):
        """Tessara on Wayland, clicked through a virtual pointer
        once it draws: click to the last of the closing screen's tiles (the
        area's screenshots taken with grim until its last cell equals the
        first, the icon's navy corner and white beside it) and click to
        exit."""
        if not self.pointer or not shutil.which("grim"):
            raise RuntimeError("no virtual pointer helper or no grim")
        env = sway.wayland_env({})
        pointer = start([self.pointer], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=self.log, text=True)
        process = None
        try:
            if pointer.stdout.readline().strip() != "ready":
                raise RuntimeError("the virtual pointer did not start (see the log)")
            launched = time.monotonic()
            process = start([self.exe], env=sway.wayland_env({}),
                            stdout=subprocess.DEVNULL, stderr=self.log)
            time.sleep(click_after)
            if process.poll() is not None:
                raise RuntimeError(f"{self.exe} on Wayland exited early ({process.returncode})")
            # Drawing, the area shows no closing screen yet.
            if last_tile_shown(subprocess.run(["grim", "-g", "0,0 640x480", "-t", "ppm", "-"],
                                              env=env, capture_output=True).stdout):
                raise RuntimeError("the last tile shows before the click")
            width, height = sway.size.split("x")
            pointer.stdin.write(f"click 320 240 {width} {height}\n")
            pointer.stdin.flush()
            clicked = float(pointer.stdout.readline())
            grabs, grab_s, tiles = 0, 0.0, None
            while tiles is None:
                if time.monotonic() - clicked > timeout:
                    raise RuntimeError("no last tile on the screenshots")
                before = time.monotonic()
                shot = subprocess.run(["grim", "-g", "0,0 640x480", "-t", "ppm", "-"], env=env,
                                      capture_output=True).stdout
                after = time.monotonic()
                grabs, grab_s = grabs + 1, grab_s + after - before
                if last_tile_shown(shot):
                    tiles = after
            status = process.wait(timeout)
            exited = time.monotonic()
        finally:
            if process:
                stop(process)
            stop(pointer)
        return {"tiles": tiles - clicked, "exit": exited - clicked, "exit_status": status,
                "click": clicked - launched, "grab_ms": 1e3 * grab_s / grabs, "grabs": grabs}

    def paced_peer_run(self, server, desktop, seconds=PEER_PACED_S):
        """The peer at its own pace in the desktop, from launch on."""
        return self.timed_run(server, desktop, [PEER, *PEER_PACED_ARGS], {}, seconds)

    def poll_cost(self, server, count=200, interval_ms=10):
        """X server time of one of the probe's pixel reads, paced as in a run."""
        def server_ns(n):
            with open(f"/proc/{server.pid}/schedstat") as f:
                before = int(f.read().split()[0])
            subprocess.run([self.probe, "poll", str(n), str(interval_ms)], check=True,
                           env=clean_env(server.display, {}), stderr=self.log)
            with open(f"/proc/{server.pid}/schedstat") as f:
                return int(f.read().split()[0]) - before
        connect = server_ns(0)
        return max(0, server_ns(count) - connect) / count * 1e-9

    def core_step(self):
        out = subprocess.run([self.core_bench, "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true",
                              "--benchmark_format=json"],
                             check=True, capture_output=True, text=True).stdout
        results = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
                results[b["run_name"]] = dict(us=b["cpu_time"] * scale, rects=b.get("rects"),
                                              pixels=b.get("pixels"),
                                              line_pixels=b.get("line_pixels"),
                                              kept_points=b.get("kept_points"),
                                              kept_rects=b.get("kept_rects"))
        return results


TILE = 32
LAST_TILE = (608, 448)


def last_tile_shown(ppm):
    """Whether a 640x480 screenshot of the area (binary PPM) shows the closing
    screen's last tile: its cell equal to the first, with the icon's navy
    corner and the white beside it."""
    # grim writes the header as "P6\n640 480\n255\n".
    parts = ppm.split(b"\n", 3)
    if len(parts) < 4 or parts[:3] != [b"P6", b"640 480", b"255"]:
        return False
    pixels = parts[3]
    if len(pixels) < 640 * 480 * 3:
        return False

    def cell(x0, y0):
        return b"".join(pixels[3 * ((y0 + y) * 640 + x0):3 * ((y0 + y) * 640 + x0 + TILE)]
                        for y in range(TILE))

    last = cell(*LAST_TILE)
    return last[0:3] == b"\x00\x00\x80" and last[3:6] == b"\xff\xff\xff" and last == cell(0, 0)


def verdict(value, target, lower_is_better=True):
    if value != value:  # NaN: not measured
        return "not measured"
    met = value <= target if lower_is_better else value >= target
    if met:
        return "yes"
    over = (value / target - 1.0) * 100.0 if lower_is_better else (1.0 - value / target) * 100.0
    return f"NO, {over:.0f}% {'over' if lower_is_better else 'under'}"


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} CPUs ({len(os.sched_getaffinity(0))} usable), {model}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build tree with tessara and the bench targets")
    parser.add_argument("--pairs", type=int, default=5, help="program/peer pairs to run")
    parser.add_argument("--screen", default="1280x1024", help="Xvfb screen for most runs")
    parser.add_argument("--cpus", default=None,
                        help="SERVER,CLIENT[,DESKTOP]: the CPUs to pin to, where the last ones "
                             "are busy with others' work")
    parser.add_argument("--desktops", action="store_true",
                        help="also measure Tessara and the peer paced under window managers "
                             "and compositors, and on its own Wayland route (some ten minutes more)")
    parser.add_argument("--docs", default=None,
                        help="also write the figures, with what they measure, to this file "
                             "(bench/run.sh gives docs/performance.md)")
    parser.add_argument("--log", default=None,
                        help="where Xvfb's and the programs' messages go (default: in the build tree)")
    compare.add_arguments(parser)
    options = parser.parse_args()
    if options.cpus:
        global SERVER_CPUS, CLIENT_CPUS, DESKTOP_CPUS
        chosen = [{int(cpu)} for cpu in options.cpus.split(",")]
        SERVER_CPUS, CLIENT_CPUS = chosen[0], chosen[1]
        DESKTOP_CPUS = chosen[2] if len(chosen) > 2 else DESKTOP_CPUS

    def on_signal(number, _frame):
        raise SystemExit(128 + number)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    if not os.path.exists(PEER):
        raise SystemExit(f"{PEER} is missing: install xscreensaver-data-extra")

    sys.stdout.reconfigure(line_buffering=True)
    work = tempfile.mkdtemp(prefix="tessara-bench-")
    log_path = options.log or os.path.join(options.build, "bench-run.log")
    # The commit that was built and measured, taken before the run.
    measured = commit_of_tree()
    table = Tee(sys.stdout)
    sys.stdout = table
    try:
        with open(log_path, "w") as logfile:
            bench = Bench(options.build, logfile, work)
            try:
                status = 0 if options.compare_only else report(bench, options, log_path)
                side_by_side = compare.run(bench, options,
                                           Path(__file__).resolve().parent.parent)
            finally:
                stop_all()
    except Exception as error:  # any fault of a run ends in one line, not a traceback
        sys.stdout = table.out
        print(f"bench: the run \"{stage}\" failed: {describe(error)}; messages in {log_path}",
              file=sys.stderr)
        return 1
    finally:
        sys.stdout = table.out
        shutil.rmtree(work, ignore_errors=True)
    # A side-by-side setting that failed is named under its table, in the
    # docs too; the side-by-side table alone does not replace them.
    if options.docs and status == 0 and not options.compare_only:
        write_docs(options.docs, table.text(), sys.argv[1:], measured)
        log(f"figures written to {options.docs}")
    return status or side_by_side


class Tee:
    """Standard output that also keeps what was written, for the docs."""

    def __init__(self, out):
        self.out = out
        self.kept = []

    def write(self, text):
        self.kept.append(text)
        return self.out.write(text)

    def flush(self):
        self.out.flush()

    def text(self):
        return "".join(self.kept)


def describe(error):
    if isinstance(error, RuntimeError):
        return str(error)
    if isinstance(error, KeyError):
        return f"no {error} in what the run reported"
    return f"{type(error).__name__}: {error}"


def commit_of_tree():
    """The commit measured, with "+changes" where the tree differs from it."""
    root = Path(__file__).resolve().parent.parent
    try:
        head = subprocess.run(["git", "-C", str(root), "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        changed = subprocess.run(["git", "-C", str(root), "status", "--porcelain",
                                  "--untracked-files=no"],
                                 capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown commit"
    return f"commit {head}{' +changes' if changed else ''}"


def write_docs(path, table, arguments, measured):
    """docs/performance.md: one line saying when, where and what was measured,
    what the benchmark measures and how (bench/performance-intro.md), and
    the table this run printed."""
    intro = (Path(__file__).resolve().parent / "performance-intro.md").read_text()
    # The command as the user gave it: without the --build and --docs that
    # run.sh adds, each followed by its value.
    words = []
    skip = False
    for a in arguments:
        if skip:
            skip = False
            continue
        if a in ("--build", "--docs"):
            skip = True
            continue
        words.append(a)
    command = " ".join(["bench/run.sh"] + words)
    header = (f"Measured {time.strftime('%Y-%m-%d %H:%M %Z')} on {machine()}, "
              f"{measured}, by `{command}`.")
    Path(path).write_text(f"{header}\n\n{intro.rstrip()}\n\n## The latest figures\n\n"
                          f"```\n{table.strip()}\n```\n")


def median_of(rows, key):
    values = [r[key] for r in rows if key in r and r[key] == r[key]]
    return statistics.median(values) if values else float("nan")


def report(bench, options, log_path):
    began = time.monotonic()
    log("core drawing step (Google Benchmark) ...")
    core = bench.core_step()

    server = Xvfb(options.screen, bench.log)
    bench.set_root(server)
    pairs = []
    try:
        log("cost of the probe's screen polls ...")
        poll_cost = bench.poll_cost(server)
        for i in range(options.pairs):
            log(f"pair {i + 1}/{options.pairs}: program, unpaced ...")
            ours = bench.cycle_run(server, UNPACED)
            log(f"pair {i + 1}/{options.pairs}: peer ...")
            peer = bench.peer_run(server)
            pairs.append((ours, peer))
        log("program in the default environment, paced, to the hold phase (over a minute) ...")
        try:
            default = bench.cycle_run(server, DEFAULT_ENVIRONMENT, timeout=150.0, poll_ms=20)
        except RuntimeError as error:
            default = {"error": str(error)}
        log("reference client, the same presents paced, to the hold phase (over a minute) ...")
        try:
            reference = bench.cycle_run(server, DEFAULT_ENVIRONMENT, timeout=150.0, poll_ms=20,
                                        exe=bench.client)
        except RuntimeError as error:
            reference = {"error": str(error)}
        latency = []
        for i in range(3):
            log(f"start-up and closing, default environment {i + 1}/3 ...")
            latency.append(bench.closing_run(server, until_black=False, path=DEFAULT_ENVIRONMENT))
    finally:
        server.close()

    log("closing screen at 3840x2160, default environment ...")
    server = Xvfb("3840x2160", bench.log)
    try:
        bench.set_root(server)
        big = bench.closing_run(server, until_black=False, path=DEFAULT_ENVIRONMENT)
    finally:
        server.close()

    sizes = {}
    for size in ("1024x768", "1920x1080"):
        log(f"whole life at {size} ...")
        server = Xvfb(size, bench.log)
        try:
            bench.set_root(server)
            sizes[size] = bench.closing_run(server, until_black=True)
        finally:
            server.close()

    desktops = []
    wayland_closing = []
    for name, commands in (DESKTOPS if options.desktops else []):
        missing = [command[0] for command in commands if not shutil.which(command[0])]
        if missing:
            desktops.append((name, None, "not installed: " + ", ".join(missing)))
            continue
        log(f"{name}: Tessara paced, then the peer paced ...")
        server = desktop = None
        try:
            if name == SWAY:
                server = desktop = SwayXwayland(options.screen, bench.log)
                ours = bench.timed_run(server, desktop, [bench.exe], DEFAULT_ENVIRONMENT, TIMED_S)
            elif name == NATIVE_WAYLAND:
                server = desktop = SwayXwayland(options.screen, bench.log)
                ours = bench.wayland_run(desktop, TIMED_S)
                for i in range(3):
                    log(f"{name}: click to the last tile and to exit {i + 1}/3 ...")
                    try:
                        wayland_closing.append(bench.wayland_closing_run(desktop))
                    except RuntimeError as error:
                        wayland_closing.append({"error": str(error)})
            else:
                server = Xvfb(options.screen, bench.log)
                bench.set_root(server)
                desktop = Desktop(server, commands, bench.log)
                ours = bench.desktop_cycle(server, desktop)
                log(f"{name}: start-up, 3 runs ...")
                ours["startup"] = bench.startup_runs(server, desktop)
            desktops.append((name, ours, bench.paced_peer_run(server, desktop)))
        except RuntimeError as error:
            desktops.append((name, None, str(error)))
        finally:
            if desktop:
                desktop.close()
            if server and server is not desktop:
                server.close()

    # ------------------------------------------------------------------ print
    ms = 1e3
    print()
    print(f"Tessara benchmark  {time.strftime('%Y-%m-%d %H:%M')}  {machine()}  "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"Xvfb {options.screen}x24 unless noted; program unpaced (TESSARA_UNPACED=1) unless "
          f"noted")
    print(f"X server on CPU {','.join(map(str, sorted(SERVER_CPUS)))}, "
          f"program and peer on CPU {','.join(map(str, sorted(CLIENT_CPUS)))}")
    print("CPU: utime+stime from /proc/PID/stat (10 ms ticks); in the pauses the scheduler's "
          "ns counts (/proc/PID/task/*/schedstat)")
    print()
    print("CPU per drawing step (program, from launch through 4000 steps and the 1 s pause)")
    print("vs per frame (peer, from launch through 4000 frames), in ms")
    print(f"  {'pair':<6}{'program':>9}{'X':>8}{'sum':>8}   |{'peer':>8}{'X':>8}{'sum':>8}   |"
          f"{'ours/peer':>10}")
    ratios = []
    for i, (ours, peer) in enumerate(pairs, 1):
        a = ours["program"] + ours["server"]
        b = peer["program"] + peer["server"]
        ratios.append(a / b)
        print(f"  {i:<6}{ours['program'] * ms:9.3f}{ours['server'] * ms:8.3f}{a * ms:8.3f}   |"
              f"{peer['program'] * ms:8.3f}{peer['server'] * ms:8.3f}{b * ms:8.3f}   |"
              f"{a / b:10.2f}")
    ours_rows = [o for o, _ in pairs]
    peer_rows = [p for _, p in pairs]
    print(f"  {'median':<6}{median_of(ours_rows, 'program') * ms:9.3f}"
          f"{median_of(ours_rows, 'server') * ms:8.3f}{'':8}   |"
          f"{median_of(peer_rows, 'program') * ms:8.3f}{median_of(peer_rows, 'server') * ms:8.3f}"
          f"{'':8}   |{statistics.median(ratios):10.2f}")
    print()

    rows = []

    def row(name, value, unit, target_text, met):
        rows.append((name, value, unit, target_text, met))

    def default_row(name, key, fmt, unit, target_text, judge):
        if "error" in default:
            row(name, "n/a", "", target_text, default["error"])
        else:
            row(name, fmt.format(default[key]), unit, target_text, judge(default[key]))

    default_row("default env: steps per second (paced)", "steps_per_s", "{:.1f}", "/s",
                "55-65", lambda v: "yes" if 55.0 <= v <= 65.0 else "NO")
    default_row("default env: CPU program+X, launch to hold", "cpu_pct", "{:.2f}", "% core",
                "<= 5", lambda v: verdict(v, 5.0))
    if "error" in reference:
        row("  reference client, same presents paced: CPU client+X", "n/a", "", "",
            reference["error"])
    else:
        row("  reference client, same presents paced: CPU client+X",
            f"{reference['cpu_pct']:.2f}", "% core", "", "")
        if "error" not in default:
            paced = default["cpu_pct"] / reference["cpu_pct"]
            row("  ratio, ours to the reference's", f"{paced:.2f}", "x", "<= 1.2",
                verdict(paced, 1.2))
    default_row("default env: peak RSS (VmHWM)", "hwm_mib", "{:.1f}", "MiB", "< 30",
                lambda v: verdict(v, 30.0))
    default_row("default env: threads (most seen)", "threads", "{:d}", "", "<= 4",
                lambda v: verdict(v, 4))
    ratio = statistics.median(ratios)
    row("unpaced: (program+X) per step / peer's", f"{ratio:.2f}", "x",
        "<= 0.15", verdict(ratio, 0.15))
    step = core.get("DrawingStep/eight_lines_and_spin", {})
    row("core drawing step, 8 lines + spin", f"{step.get('us', float('nan')):.1f}", "us", "< 10",
        verdict(step.get("us", float("nan")), 10.0))
    whole = core.get("DrawingStep/whole_cycle", {})
    row("  averaged over a whole cycle", f"{whole.get('us', float('nan')):.1f}", "us", "< 10",
        verdict(whole.get("us", float("nan")), 10.0))
    row("  of which the 8 lines alone",
        f"{core.get('DrawingStep/lines_only', {}).get('us', float('nan')):.1f}", "us", "", "")
    row("  of which the spin alone",
        f"{core.get('DrawingStep/spin_only', {}).get('us', float('nan')):.1f}", "us", "", "")
    if step.get("rects"):
        row("  presented per step: rectangles / pixels",
            f"{step['rects']:.0f} / {step['pixels']:.0f}", "", "", "")
        row("  pixels the step's 8 lines set", f"{step['line_pixels']:.0f}", "", "", "")
    if step.get("kept_points") is not None:
        row("  presented per step on X's shared image: points / rectangles",
            f"{step['kept_points']:.0f} / {step['kept_rects']:.0f}", "", "", "")
    row("steps per second, unpaced", f"{median_of(ours_rows, 'steps_per_s'):.0f}",
        "/s", "", "")
    shown = median_of(latency, "shown") * ms
    white = median_of(latency, "white") * ms
    row("default env: launch -> window shown (black)", f"{shown:.0f}", "ms", "<= 50",
        verdict(shown, 50.0))
    row("default env: launch -> first white frame", f"{white:.0f}", "ms", "", "")
    tiles = median_of(latency, "tiles") * ms
    row(f"default env: click -> last of 300 tiles, {options.screen}", f"{tiles:.0f}", "ms",
        "<= 1000", verdict(tiles, 1000.0))
    row("default env: click -> last of 300 tiles, 3840x2160", f"{big['tiles'] * ms:.0f}", "ms",
        "<= 1000", verdict(big["tiles"] * ms, 1000.0))
    row("default env: peak RSS (VmHWM), 3840x2160, through the closing screen",
        f"{big['hwm_kb'] / 1024:.1f}", "MiB", "< 25", verdict(big["hwm_kb"] / 1024, 25.0))
    for size in ("1024x768", "1920x1080"):
        kb = sizes[size]["hwm_kb"]
        if size == "1920x1080":
            row(f"peak RSS (VmHWM), screen {size}", f"{kb / 1024:.1f}", "MiB", "< 30",
                verdict(kb / 1024, 30.0))
        else:
            row(f"peak RSS (VmHWM), screen {size}", f"{kb / 1024:.1f}", "MiB", "", "")
    pause = median_of(ours_rows + list(sizes.values()), "pause_pct")
    row("CPU in the 1 s pause (program)", f"{pause:.1f}", "% core", "< 5", verdict(pause, 5.0))
    closing = median_of(latency + list(sizes.values()), "closing_pct")
    row("CPU in the 5 s closing pause (program)", f"{closing:.1f}", "% core", "< 5",
        verdict(closing, 5.0))

    width = max(len(r[0]) for r in rows)
    print(f"  {'figure':<{width}}  {'value':>13} {'':<6} {'target':<8} met")
    for name, value, unit, target_text, met in rows:
        print(f"  {name:<{width}}  {value:>13} {unit:<6} {target_text:<8} {met}")
    print()

    if desktops:
        print(f"Paced, in % of a core: Tessara from launch to the hold phase (on sway over its "
              f"first {TIMED_S:.0f} s), the peer over its first {PEER_PACED_S:.0f} s; the desktop "
              f"is the window manager, compositor or sway")
        print(f"  {'where':<28}{'Tessara+X':>10}{'+desktop':>10}   |{'peer+X':>8}{'+desktop':>10}"
              f"   |{'ratio':>7}")
        for name, ours, peer in desktops:
            if ours is None:
                print(f"  {name:<28}{peer}")
                continue
            a = ours["cpu_pct"] + ours["desktop_pct"]
            b = peer["cpu_pct"] + peer["desktop_pct"]
            print(f"  {name:<28}{ours['cpu_pct']:10.2f}{a:10.2f}   |{peer['cpu_pct']:8.2f}{b:10.2f}"
                  f"   |{a / b:7.2f}")
        print()
        print("Start-up in the default environment, launch to the window shown (the area's "
              "corner no longer what the screen showed) / to the first white frame, in ms "
              "(median of 3; each run)")
        for name, ours, _ in desktops:
            if not ours or "startup" not in ours:
                continue
            runs = ours["startup"]
            shown = median_of(runs, "shown") * ms
            white = median_of(runs, "white") * ms
            each = ", ".join(f"{r['shown'] * ms:.0f}/{r['white'] * ms:.0f}" for r in runs)
            print(f"  {name:<28}{shown:6.0f} /{white:5.0f}   shown <= 50: {verdict(shown, 50.0):<12}"
                  f"({each})")
        print()
        native = next((ours for name, ours, _ in desktops if name == NATIVE_WAYLAND and ours),
                      None)
        done = [r for r in wayland_closing if "error" not in r]
        if native or wayland_closing:
            print(f"Native Wayland on sway (no DISPLAY), paced, over the "
                  f"first {TIMED_S:.0f} s; in the table above its X column adds sway's idle "
                  f"Xwayland, kept for the peer")
        if native:
            cpu = native["program_pct"] + native["desktop_pct"]
            print(f"  {'CPU of program + sway':<38}{cpu:8.2f} % core  target <= 5      "
                  f"{verdict(cpu, 5.0)}")
            print(f"  {'  of which the program':<38}{native['program_pct']:8.2f} % core")
            print(f"  {'peak RSS (VmHWM)':<38}{native['hwm_mib']:8.1f} MiB     target < 30      "
                  f"{verdict(native['hwm_mib'], 30.0)}")
            print(f"  {'threads (most seen)':<38}{native['threads']:8d}         target <= 2      "
                  f"{verdict(native['threads'], 2)}")
        for r in wayland_closing:
            if "error" in r:
                print(f"  closing screen run: {r['error']}")
        if done:
            tiles = median_of(done, "tiles") * ms
            exit_s = median_of(done, "exit")
            print(f"  {'click -> last of 300 tiles (median)':<38}{tiles:8.0f} ms      "
                  f"target <= 1000   {verdict(tiles, 1000.0)}")
            print(f"  {'click -> exit (median)':<38}{exit_s:8.2f} s       target 5.0-5.3  "
                  f"{'yes' if 5.0 <= exit_s <= 5.3 else 'NO'}")
            each_tiles = ", ".join(f"{r['tiles'] * ms:.0f}" for r in done)
            each_exit = ", ".join(f"{r['exit']:.2f}" for r in done)
            statuses = ",".join(str(r["exit_status"]) for r in done)
            print(f"  {len(done)} runs clicked {min(r['click'] for r in done):.1f} s after launch: "
                  f"tiles {each_tiles} ms, exit {each_exit} s, status {statuses}; a screenshot "
                  f"of the area takes {median_of(done, 'grab_ms'):.0f} ms (the tiles' resolution)")
        if native or wayland_closing:
            print()

    print("For reference")
    print(f"  peer: first line drawn {median_of(peer_rows, 'first_draw') * ms:.0f} ms after launch, "
          f"{median_of(peer_rows, 'frames_per_s'):.0f} frames/s, "
          f"peak RSS {median_of(peer_rows, 'hwm_kb') / 1024:.1f} MiB")
    print(f"  program: peak RSS {median_of(ours_rows, 'hwm_kb') / 1024:.1f} MiB at {options.screen}; "
          f"first white frame {sizes['1024x768']['white'] * ms:.0f} ms at 1024x768, "
          f"{sizes['1920x1080']['white'] * ms:.0f} ms at 1920x1080")
    statuses = sorted({r["exit_status"] for r in latency + [big] + list(sizes.values())})
    lengths = [r["closing_len"] for r in latency + [big] + list(sizes.values())]
    print(f"  program: closing screen to exit {min(lengths):.2f}-{max(lengths):.2f} s, "
          f"exit status {','.join(map(str, statuses))}")
    polls = median_of(ours_rows, "polls")
    print(f"  the probe's screen polls cost the X server {poll_cost * 1e6:.0f} us each; "
          f"{polls:.0f} of them per program run put {polls * poll_cost / STEPS * 1e6:.1f} us "
          f"into its X figure per step (not subtracted)")
    print(f"  finished in {time.monotonic() - began:.0f} s; messages in {log_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
