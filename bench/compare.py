"""Measures this build's tessara and a reference commit's side by side, with
the same code, on bare Xvfb, under xfwm4 with its compositor, natively on a
headless sway and a headless KWin, and on a headless GNOME Shell at 200 %:
the libraries each loads, launch to the window shown and to its first white,
peak memory, and the paced CPU against reference clients (on X qix and the
benchmark's own client of the same presents, bench/paced_client.cpp; on
Wayland the benchmark's own minimal wl_shm client,
bench/minimal_wl_client.cpp, measured the same way). Each figure stands
beside the target the project set for it. run.py calls it; standard library
only."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import zlib
from pathlib import Path

import run as bench_run

DEFAULT_AGAINST = "995e6a9"
WHERES = ("x", "xfwm4", "sway", "kwin", "gnome")
# For the reference build only: a build on SDL takes SDL's Wayland driver
# only where told (else Xwayland). This build reaches a compositor on
# WAYLAND_DISPLAY by itself and reads no SDL setting.
WAYLAND_SWITCHES = {"SDL_VIDEODRIVER": "wayland"}
X_MEMORY_SIZES = ("1280x1024", "3840x2160")
WAYLAND_MEMORY = (("1920x1080", 1), ("1920x1080", 2), ("3840x2160", 1), ("3840x2160", 2))
# Paced runs on Wayland, where the hold phase is not watched: this much
# from launch, inside the 4000 steps at 60 Hz and the pause after them.
WAYLAND_TIMED_S = 60.0
STARTUP_RUNS = 3


def add_arguments(parser):
    parser.add_argument("--against", default=DEFAULT_AGAINST, metavar="COMMIT[,COMMIT...]",
                        help="also build each COMMIT's tessara (a temporary worktree, Release) "
                             "and measure it beside this build, a column each; 'none' for this "
                             f"build alone (default {DEFAULT_AGAINST})")
    parser.add_argument("--compare", default=",".join(WHERES), metavar="WHERE,...",
                        help=f"where the side-by-side runs go, of {','.join(WHERES)}; "
                             "'none' for no side-by-side table")
    parser.add_argument("--compare-only", action="store_true",
                        help="only the side-by-side runs, none of the single-build figures")


# ------------------------------------------------------------ the builds


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def build_reference(root, commit, logfile):
    """COMMIT's tessara, built once (Release, the program alone) from a
    temporary detached worktree; kept by its full hash for later runs."""
    full = git(root, "rev-parse", "--verify", f"{commit}^{{commit}}")
    base = Path(os.environ.get("TMPDIR", "/tmp")) / f"tessara-bench-ref-{full[:12]}"
    exe = base / "build" / "tessara"
    if exe.is_file():
        return str(exe), full
    source = base / "source"
    shutil.rmtree(base, ignore_errors=True)
    base.mkdir(parents=True)
    bench_run.log(f"building {commit}'s tessara in {base} ...")
    git(root, "worktree", "add", "--detach", str(source), full)
    try:
        for step in (["cmake", "-S", str(source), "-B", str(base / "build"),
                      "-DCMAKE_BUILD_TYPE=Release"],
                     ["cmake", "--build", str(base / "build"), f"-j{min(8, os.cpu_count() or 1)}",
                      "--target", "tessara"]):
            done = subprocess.run(step, stdout=logfile, stderr=logfile)
            if done.returncode != 0:
                raise RuntimeError(f"building {commit} failed (see the log): {' '.join(step)}")
    finally:
        subprocess.run(["git", "-C", str(root), "worktree", "remove", "--force", str(source)],
                       stdout=logfile, stderr=logfile)
    return str(exe), full


def ldd_lines(exe):
    done = subprocess.run(["ldd", exe], capture_output=True, text=True)
    return len(done.stdout.splitlines()) if done.returncode == 0 else -1


SHARED_OBJECT = re.compile(r"\.so(\.\d+)*$")


def mapped_libraries(pid):
    """The shared objects the process has mapped (files and in-memory ones)."""
    names = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(None, 5)
            if len(fields) < 6:
                continue
            path = fields[5].strip().removesuffix(" (deleted)")
            if SHARED_OBJECT.search(path) or path.startswith("/memfd:"):
                names.add(path)
    return len(names)


def libraries_run(exe, env, settle=3.0):
    """Launches the program, lets it draw for `settle` seconds and counts
    what it has mapped."""
    process = bench_run.start([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError(f"{exe} ended early ({process.returncode})")
        return mapped_libraries(process.pid)
    finally:
        bench_run.stop(process)


# ------------------------------------------------------------------- on X


def x_startup(bench, server, desktop, exe):
    runs = []
    for _ in range(STARTUP_RUNS):
        r = bench.program(server, dict(desktop.session_env),
                          ["--startup-poll-ms", "1", "--timeout-s", "20"], 40, exe)
        runs.append({"shown": float(r["shown"][0]), "white": float(r["white"][0])})
        time.sleep(0.5)
    return runs


def x_paced(bench, server, desktop, exe):
    """Launch to the hold phase, paced: program + X server, and the window
    manager's share over the same time."""
    before, began = desktop.cpu(), time.monotonic()
    r = bench.cycle_run(server, dict(desktop.session_env), timeout=150.0, poll_ms=20, exe=exe)
    r["desktop_pct"] = 100.0 * (desktop.cpu() - before) / (time.monotonic() - began)
    return r


def x_memory(bench, server, exe):
    """Peak resident memory through a click and the closing screen."""
    r = bench.program(server, {}, ["--click-after-ms", "300", "--closing"], 90, exe)
    return int(float(r["hwm_kb"][0])) / 1024.0


def measure_x(bench, binaries, with_desktop, screen):
    """One X setting: each binary's figures and qix's paced CPU."""
    name = "xfwm4 with its compositor" if with_desktop else "bare Xvfb"
    commands = [["xfwm4", "--compositor=on"]] if with_desktop else []
    missing = [c[0] for c in commands if not shutil.which(c[0])]
    if missing:
        raise RuntimeError("not installed: " + ", ".join(missing))
    server = bench_run.Xvfb(screen, bench.log)
    desktop = None
    out = {"name": name, "binaries": {}}
    try:
        bench.set_root(server)
        desktop = bench_run.Desktop(server, commands, bench.log)
        for label, exe in binaries:
            bench_run.log(f"{name}: {label}: libraries, start-up, paced to the hold phase ...")
            env = bench_run.clean_env(server.display, dict(desktop.session_env))
            figures = out["binaries"][label] = {}
            try:
                figures["mapped"] = libraries_run(exe, env)
                time.sleep(0.5)
                startup = x_startup(bench, server, desktop, exe)
                figures["shown_ms"] = bench_run.median_of(startup, "shown") * 1e3
                figures["white_ms"] = bench_run.median_of(startup, "white") * 1e3
                paced = x_paced(bench, server, desktop, exe)
                figures["paced_pct"] = paced["cpu_pct"] + paced["desktop_pct"]
            except RuntimeError as error:
                figures["error"] = str(error)
        bench_run.log(f"{name}: qix paced ...")
        peer = bench.paced_peer_run(server, desktop)
        out["peer_pct"] = peer["cpu_pct"] + peer["desktop_pct"]
        bench_run.log(f"{name}: the reference client of the same presents, paced to the hold "
                      f"phase ...")
        try:
            same = x_paced(bench, server, desktop, bench.client)
            out["client_pct"] = same["cpu_pct"] + same["desktop_pct"]
        except RuntimeError as error:
            out["client_error"] = str(error)
    finally:
        if desktop:
            desktop.close()
        server.close()
    if not with_desktop:
        for size in X_MEMORY_SIZES:
            server = bench_run.Xvfb(size, bench.log)
            try:
                bench.set_root(server)
                for label, exe in binaries:
                    bench_run.log(f"{name} {size}: {label}: peak memory through the closing "
                                  f"screen ...")
                    try:
                        hwm = x_memory(bench, server, exe)
                    except RuntimeError as error:
                        hwm = str(error)
                    out["binaries"][label][f"hwm {size}"] = hwm
            finally:
                server.close()
    return out


# ------------------------------------------------------------- on Wayland


class HeadlessKwin:
    """kwin_wayland on its virtual back end, on a session bus of its own,
    without Xwayland. kwin_wayland carries a file capability that a
    container may not grant; a copy without it runs the same."""

    SOCKET = "wayland-0"

    def __init__(self, size, logfile, scale=1):
        self.size, self.scale = size, scale
        # The virtual output's size is given in logical units.
        width, height = (str(round(int(v) / scale)) for v in size.split("x"))
        self.home = tempfile.mkdtemp(prefix="tessara-bench-kwin-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        bus = os.path.join(runtime, "bus")
        with open(os.path.join(self.home, "bus.conf"), "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration '
                    '1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f"<busconfig><type>session</type><auth>EXTERNAL</auth>"
                    f"<listen>unix:path={bus}</listen><policy context=\"default\">"
                    '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                    '<allow own="*"/></policy></busconfig>\n')
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                    "HOME": self.home, "XDG_RUNTIME_DIR": runtime,
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}"}
        self.processes = []
        self.bus = bench_run.start(["dbus-daemon", f"--config-file={self.home}/bus.conf",
                                    "--nofork", "--nopidfile"], cpus=bench_run.DESKTOP_CPUS,
                                   env=self.env, stdout=subprocess.DEVNULL, stderr=logfile)
        self.kwin = None
        try:
            self.wait(lambda: accepts(bus), self.bus, "the session bus")
            kwin = os.path.join(self.home, "kwin_wayland")
            shutil.copyfile(shutil.which("kwin_wayland"), kwin)
            os.chmod(kwin, 0o755)
            ready = os.path.join(self.home, "ready")
            # No system bus: the virtual back end needs no logind. The
            # benchmark's pointer may use the fake input.
            env = {**self.env, "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
                   "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.home}/no-system-bus"}
            self.kwin = bench_run.start([kwin, "--virtual", "--width", width, "--height", height,
                               "--scale", str(scale), "--socket", self.SOCKET, "--no-lockscreen",
                               "--no-global-shortcuts", "--no-kactivities", f"touch {ready}"],
                              cpus=bench_run.SERVER_CPUS, env=env, stdout=logfile, stderr=logfile)
            self.wait(lambda: os.path.exists(ready), self.kwin, "kwin_wayland")
            # Its start's own work done before anything is measured.
            time.sleep(3.0)
        except RuntimeError:
            self.close()
            raise
        self.wayland_display = os.path.join(runtime, self.SOCKET)
        self.client_runtime = tempfile.mkdtemp(prefix="tessara-bench-kwin-client-")

    @staticmethod
    def wait(ready, process, what, seconds=30.0):
        deadline = time.monotonic() + seconds
        while not ready():
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError(f"{what} did not start (see the log)")
            time.sleep(0.05)

    def wayland_env(self, extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        for name in ("LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update({"XDG_RUNTIME_DIR": self.client_runtime, "HOME": self.home,
                    "DBUS_SESSION_BUS_ADDRESS": self.env["DBUS_SESSION_BUS_ADDRESS"],
                    "WAYLAND_DISPLAY": self.wayland_display})
        env.update(extra)
        return env

    def cpu(self):
        if self.kwin and self.kwin.poll() is None:
            return bench_run.cpu_seconds(self.kwin.pid)
        return 0.0

    def close(self):
        if self.kwin:
            bench_run.stop(self.kwin)
        bench_run.stop(self.bus)
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(getattr(self, "client_runtime", ""), ignore_errors=True)


def accepts(path):
    with socket.socket(socket.AF_UNIX) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


# One line of libwayland's WAYLAND_DEBUG: "[MS.US]  -> wl_surface@17.attach(wl_buffer@30, 0, 0)",
# the time the real-time clock's microseconds modulo 2^32.
DEBUG_LINE = re.compile(r"^\[\s*(\d+)\.(\d{3})\]\s+(->)?\s*(\w+)@(\d+)\.(\w+)\((.*)\)\s*$")


def first_commit(lines, launched_us):
    """Seconds from launch to the first commit of a buffer on the window's
    surface (the one given an xdg_surface), from WAYLAND_DEBUG's lines."""
    window = None
    attached = False
    for line in lines:
        m = DEBUG_LINE.match(line)
        if not m or not m.group(3):
            continue
        _, _, _, interface, object_id, request, args = m.groups()
        if interface == "xdg_wm_base" and request == "get_xdg_surface":
            found = re.search(r"wl_surface@(\d+)", args)
            window = found.group(1) if found else None
        elif interface == "wl_surface" and object_id == window:
            if request == "attach":
                attached = not args.startswith("nil")
            elif request == "commit" and attached:
                stamp = int(m.group(1)) * 1000 + int(m.group(2))
                return ((stamp - launched_us) % (1 << 32)) / 1e6
    return None


def first_wide_commit(lines, launched_us, least_width=600):
    """Seconds from launch to the first commit of a surface with an shm
    buffer at least `least_width` pixels wide attached: the white area (a
    subsurface of its own, or part of the window's one buffer), not the
    background's stretched pixel nor a cursor."""
    wide, attached = set(), {}
    for line in lines:
        m = DEBUG_LINE.match(line)
        if not m or not m.group(3):
            continue
        _, _, _, interface, object_id, request, args = m.groups()
        if interface == "wl_shm_pool" and request == "create_buffer":
            found = re.match(r"new id wl_buffer@(\d+), -?\d+, (\d+), ", args)
            if found and int(found.group(2)) >= least_width:
                wide.add(found.group(1))
        elif interface == "wl_surface" and request == "attach":
            found = re.match(r"wl_buffer@(\d+)", args)
            attached[object_id] = bool(found) and found.group(1) in wide
        elif interface == "wl_surface" and request == "commit" and attached.get(object_id):
            stamp = int(m.group(1)) * 1000 + int(m.group(2))
            return ((stamp - launched_us) % (1 << 32)) / 1e6
    return None


def grab_pixel(comp, x, y):
    """One pixel of the output through grim (sway), or None."""
    shot = subprocess.run(["grim", "-g", f"{x},{y} 1x1", "-t", "ppm", "-"],
                          env=comp.wayland_env({}), capture_output=True).stdout
    return shot[-3:] if shot.startswith(b"P6") else None


def wayland_startup(comp, exe, extra, watch):
    """Launch to the first buffer committed (WAYLAND_DEBUG, the client's
    side) and, where `watch` (sway, through grim), to the window seen on the
    screen and to its first white."""
    before = grab_pixel(comp, 1, 1) if watch else None
    lines = []
    launched_us = (time.clock_gettime_ns(time.CLOCK_REALTIME) // 1000) % (1 << 32)
    launched = time.monotonic()
    process = bench_run.start([exe], env=comp.wayland_env({**extra, "WAYLAND_DEBUG": "client"}),
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
    reader = threading.Thread(target=lambda: lines.extend(process.stderr), daemon=True)
    reader.start()
    result = {}
    try:
        grabs, grab_s = 0, 0.0
        while watch and "white" not in result and time.monotonic() - launched < 10.0:
            t0 = time.monotonic()
            pixel = grab_pixel(comp, 1, 1)
            t1 = time.monotonic()
            grabs, grab_s = grabs + 1, grab_s + t1 - t0
            if pixel is not None and pixel != before and "shown" not in result:
                result["shown"] = t1 - launched
            if pixel == b"\xff\xff\xff":
                result["white"] = t1 - launched
        if grabs:
            result["grab_ms"] = 1e3 * grab_s / grabs
        time.sleep(max(0.0, 2.0 - (time.monotonic() - launched)))
        if process.poll() is not None:
            raise RuntimeError(f"{exe} ended early ({process.returncode})")
    finally:
        bench_run.stop(process)
        reader.join(5)
    committed = first_commit(list(lines), launched_us)
    if committed is not None and committed < 10.0:
        result["commit"] = committed
    area = first_wide_commit(list(lines), launched_us)
    if area is not None and area < 10.0:
        result["wide_commit"] = area
    return result


def wayland_timed(comp, args, extra, seconds=WAYLAND_TIMED_S):
    """A client for `seconds` from launch: its CPU and the compositor's, in
    % of a core."""
    comp_before, began = comp.cpu(), time.monotonic()
    process = bench_run.start(args, env=comp.wayland_env(extra), stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        if process.poll() is not None:
            raise RuntimeError(f"{args[0]} ended early ({process.returncode})")
        own = bench_run.cpu_seconds(process.pid, reaped_children=True)
        desk = comp.cpu() - comp_before
        elapsed = time.monotonic() - began
    finally:
        bench_run.stop(process)
    return {"own_pct": 100.0 * own / elapsed, "paced_pct": 100.0 * (own + desk) / elapsed}


def wayland_memory(bench, comp, exe, extra, click=True):
    """Peak resident memory; where `click`, through a click (the virtual
    pointer on sway, fake input on KWin) and into the closing screen, and
    the exit status. The minimal client, which takes no click, is read after
    as long."""
    env = comp.wayland_env({})
    pointer = None
    process = None
    status = 0
    try:
        if click:
            pointer = bench_run.start([bench.pointer], env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=bench.log, text=True)
            if pointer.stdout.readline().strip() != "ready":
                raise RuntimeError("the pointer did not start (see the log)")
        process = bench_run.start([exe], env=comp.wayland_env(extra),
                                  stdout=subprocess.DEVNULL, stderr=bench.log)
        time.sleep(3.0)
        if process.poll() is not None:
            raise RuntimeError(f"{exe} on Wayland ended early ({process.returncode})")
        if click:
            width, height = comp.size.split("x")
            pointer.stdin.write(f"click {int(width) // 4} {int(height) // 4} {width} {height} "
                                f"{comp.scale}\n")
            pointer.stdin.flush()
            pointer.stdout.readline()
        # Into the closing pause: the icon tiled and the caption drawn.
        time.sleep(2.0)
        hwm = bench_run.peak_resident_kb(process.pid)
        if click:
            status = process.wait(10)
    except subprocess.TimeoutExpired:
        raise RuntimeError(f"{exe} still ran 12 s after the click")
    finally:
        if process:
            bench_run.stop(process)
        if pointer:
            bench_run.stop(pointer)
    if status != 0:
        raise RuntimeError(f"{exe} ended with {status} after the click")
    return hwm / 1024.0


def new_compositor(bench, where, size, scale=1):
    if where == "sway":
        return bench_run.SwayXwayland(size, bench.log, scale)
    return HeadlessKwin(size, bench.log, scale)


MINIMAL = "minimal wl_shm client"


def measure_wayland(bench, binaries, where, screen):
    """One compositor: each binary's figures and the minimal client's, the
    same figures taken the same way."""
    name = {"sway": "native Wayland on sway", "kwin": "native Wayland on KWin"}[where]
    tools = ["sway", "setpriv", "Xwayland", "grim"] if where == "sway" else \
        ["kwin_wayland", "dbus-daemon"]
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        raise RuntimeError("not installed: " + ", ".join(missing))
    out = {"name": name, "binaries": {}, "wayland": True, "peer": {}}
    runs_of = [(label, exe, WAYLAND_SWITCHES) for label, exe in binaries]
    runs_of.append((MINIMAL, bench.minimal_client, {}))
    comp = new_compositor(bench, where, screen)
    try:
        for label, exe, extra in runs_of:
            bench_run.log(f"{name}: {label}: libraries, start-up, paced "
                          f"{WAYLAND_TIMED_S:.0f} s ...")
            figures = out["peer"] if label == MINIMAL else out["binaries"].setdefault(label, {})
            try:
                figures["mapped"] = libraries_run(exe, comp.wayland_env(extra))
                runs = [wayland_startup(comp, exe, extra, watch=where == "sway")
                        for _ in range(STARTUP_RUNS)]
                figures["commit_ms"] = bench_run.median_of(runs, "commit") * 1e3
                figures["wide_commit_ms"] = bench_run.median_of(runs, "wide_commit") * 1e3
                if where == "sway":
                    figures["shown_ms"] = bench_run.median_of(runs, "shown") * 1e3
                    figures["white_ms"] = bench_run.median_of(runs, "white") * 1e3
                    out["grab_ms"] = bench_run.median_of(runs, "grab_ms")
                figures.update(wayland_timed(comp, [exe], extra))
            except RuntimeError as error:
                figures["error"] = str(error)
    finally:
        comp.close()
    for size, scale in WAYLAND_MEMORY:
        comp = new_compositor(bench, where, size, scale)
        try:
            for label, exe, extra in runs_of:
                bench_run.log(f"{name} {size} scale {scale}: {label}: peak memory ...")
                try:
                    hwm = wayland_memory(bench, comp, exe, extra, click=label != MINIMAL)
                except RuntimeError as error:
                    hwm = str(error)
                figures = out["peer"] if label == MINIMAL else out["binaries"][label]
                figures[f"hwm {size} @{scale}"] = hwm
        finally:
            comp.close()
    return out


# ----------------------------------------------------------------- report


def run(bench, options, root):
    """Builds the reference, measures both builds where asked and prints the
    table; returns 0, or 1 where a setting failed (each is said)."""
    here = git(root, "rev-parse", "--short=7", "HEAD")
    dirty = " + changes" if git(root, "status", "--porcelain", "--untracked-files=no") else ""
    binaries = []
    for commit in [c for c in options.against.split(",") if c and c != "none"]:
        exe, full = build_reference(root, commit, bench.log)
        binaries.append((full[:7] if full.startswith(commit) else f"{commit} ({full[:7]})", exe))
    binaries.append((f"this build ({here}{dirty})", bench.exe))
    bench.minimal_client = bench.find(["tessara_bench_minimal_wl_client",
                                       "bench/tessara_bench_minimal_wl_client"])
    wheres = [w for w in options.compare.split(",") if w and w != "none"]
    settings, failed = [], []
    for where in wheres:
        try:
            if where in ("x", "xfwm4"):
                settings.append(measure_x(bench, binaries, where == "xfwm4", options.screen))
            elif where in ("sway", "kwin"):
                settings.append(measure_wayland(bench, binaries, where, options.screen))
            elif where == "gnome":
                settings.append(measure_gnome(bench, binaries))
            else:
                raise RuntimeError(f"unknown setting '{where}' (of {','.join(WHERES)})")
        except Exception as error:  # noqa: BLE001 - one setting's fault must not lose the table
            failed.append(f"{where}: {type(error).__name__}: {error}")
    print_table(binaries, settings, {label: ldd_lines(exe) for label, exe in binaries},
                options.screen)
    for s in settings:
        for label, figures in [*s["binaries"].items(), (MINIMAL, s.get("peer", {}))]:
            for key, value in figures.items():
                if key == "error" or (key.startswith("hwm ") and isinstance(value, str)):
                    failed.append(f"{s['name']}: {label}: {key}: {value}")
    for line in failed:
        print(f"side by side, {line}")
    return 1 if failed else 0


def met(value, limit, strict=False):
    """Whether a figure meets its upper limit: "yes", "NO", or "n/a"."""
    if value is None or isinstance(value, str) or value != value:
        return "n/a"
    return "yes" if (value < limit if strict else value <= limit) else "NO"


def print_table(binaries, settings, ldd, screen):
    """The figures of each build in a column, the reference client's beside
    them, then the target and whether this build (the last column) meets
    it."""
    labels = [label for label, _ in binaries]
    rows = []

    def fmt(value, layout):
        if isinstance(value, str):
            return "failed" if layout else value
        return "n/a" if value is None or value != value else format(value, layout)

    def quotient(value, reference):
        if isinstance(value, str) or value is None or not reference or value != value:
            return None
        return value / reference

    ours = ldd[labels[-1]]
    rows.append(("ldd lines", [str(ldd[label]) for label in labels], "", "<= 25",
                 met(ours if ours >= 0 else None, 25)))
    for s in settings:
        figures = [s["binaries"].get(label, {}) for label in labels]
        this = figures[-1]
        peer = s.get("peer", {})
        name = s["name"]

        def add(what, values, reference="", target="", verdict=""):
            rows.append((f"{name}: {what}", values, reference, target, verdict))

        if s.get("gnome"):
            answer = this.get("gnome", "n/a")
            add("paced, draws to the hold phase and ends on a click",
                [f.get("gnome", "n/a") for f in figures], "", "yes",
                "yes" if answer.startswith("yes") else "NO")
            continue
        wayland = s.get("wayland", False)
        reference = MINIMAL if wayland else "qix"
        add("shared objects mapped at run time", [fmt(f.get("mapped"), "d") for f in figures],
            f"{reference}: {fmt(peer.get('mapped'), 'd')}" if wayland else "", "<= 25",
            met(this.get("mapped"), 25))
        both = [f"{fmt(f.get('shown_ms'), '.0f')} / {fmt(f.get('white_ms'), '.0f')}"
                for f in figures]
        if not wayland:
            limit = 35 if "xfwm4" in name else 15
            add("launch -> window shown / first white, ms", both, "",
                f"white <= {limit}", met(this.get("white_ms"), limit))
        else:
            add("launch -> first buffer on the window committed (WAYLAND_DEBUG), ms",
                [fmt(f.get("commit_ms"), ".0f") for f in figures],
                f"{MINIMAL}: {fmt(peer.get('commit_ms'), '.0f')}")
            add("launch -> first commit of the white area, a buffer 600+ wide "
                "(WAYLAND_DEBUG), ms", [fmt(f.get("wide_commit_ms"), ".0f") for f in figures],
                f"{MINIMAL}: {fmt(peer.get('wide_commit_ms'), '.0f')}")
            q = [quotient(f.get("wide_commit_ms"), peer.get("wide_commit_ms")) for f in figures]
            add(f"  ratio to the {MINIMAL}'s", [fmt(v, ".2f") for v in q], "", "<= 1.2",
                met(q[-1], 1.2))
            if "grab_ms" in s:
                add(f"launch -> window seen / first white (grim, a shot every "
                    f"{s['grab_ms']:.0f} ms), ms", both,
                    f"{MINIMAL}: {fmt(peer.get('shown_ms'), '.0f')} / "
                    f"{fmt(peer.get('white_ms'), '.0f')}")
                q = [quotient(f.get("white_ms"), peer.get("white_ms")) for f in figures]
                add(f"  first white, ratio to the {MINIMAL}'s", [fmt(v, ".2f") for v in q], "",
                    "<= 1.2", met(q[-1], 1.2))
        for key in sorted({k for f in figures for k in f if k.startswith("hwm ")}):
            if wayland:
                limit, through = 8, "through the closing screen (the client: 5 s drawing)"
            else:
                limit, through = (8 if key == "hwm 1280x1024" else 10), "through the closing screen"
            add(f"peak RSS (VmHWM) {key[4:]}, {through}, MiB",
                [fmt(f.get(key), ".1f") for f in figures],
                f"{MINIMAL}: {fmt(peer.get(key), '.1f')}" if wayland else "",
                f"< {limit}", met(this.get(key), limit, strict=True))
        span = f"first {WAYLAND_TIMED_S:.0f} s" if wayland else "launch to the hold phase"
        server = "compositor" if wayland else ("X server + window manager" if "xfwm4" in name
                                               else "X server")
        peer_pct = peer.get("paced_pct") if wayland else s.get("peer_pct")
        add(f"paced CPU, program + {server}, {span}, % core",
            [fmt(f.get("paced_pct"), ".2f") for f in figures],
            f"{reference}: {fmt(peer_pct, '.2f')}" if peer_pct else "")
        q = [quotient(f.get("paced_pct"), peer_pct) for f in figures]
        add(f"  ratio to {reference}", [fmt(v, ".2f") for v in q], "",
            "<= 1.1" if wayland else "", met(q[-1], 1.1) if wayland else "")
        if not wayland:
            client = s.get("client_pct")
            q = [quotient(f.get("paced_pct"), client) for f in figures]
            add("  ratio to the client of the same presents, its program + server",
                [fmt(v, ".2f") for v in q],
                f"client: {fmt(client, '.2f')}" if client else s.get("client_error", ""),
                "<= 1.04", met(q[-1], 1.04))
        else:
            own = peer.get("own_pct")
            add("paced CPU, program alone, % core", [fmt(f.get("own_pct"), ".2f") for f in figures],
                f"{MINIMAL}: {fmt(own, '.2f')}" if own else "")
            q = [quotient(f.get("own_pct"), own) for f in figures]
            add(f"  ratio to the {MINIMAL}'s own", [fmt(v, ".2f") for v in q], "", "<= 1.2",
                met(q[-1], 1.2))
    print()
    print(f"Side by side ({screen} unless noted; paced, the default environment; "
          f"\"met\" is for {labels[-1]})")
    header = ["figure", *labels, "reference", "target", "met"]
    table = [header, ["---"] * len(header)] + [[n, *values, ref, target, verdict]
                                               for n, values, ref, target, verdict in rows]
    for line in table:
        print("| " + " | ".join(line) + " |")
    print()


# ------------------------------------------------------------ GNOME Shell

GNOME_SIZE, GNOME_SCALE = "1920x1080", 2
# From launch: the 4000 steps at 60 Hz and the pause take some 68 s.
GNOME_HOLD_TIMEOUT_S = 150.0


def as_nobody(args):
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *args]


class HeadlessGnomeShell:
    """gnome-shell --headless on one virtual monitor at a scale, run as
    nobody (as a user's session) with a session and a system bus of its own;
    the benchmark's helper takes its screenshots and clicks."""

    def __init__(self, size, scale, helper, logfile):
        self.size, self.scale = size, scale
        width, height = size.split("x")
        self.home = tempfile.mkdtemp(prefix="tessara-bench-gnome-")
        runtime = os.path.join(self.home, "runtime")
        config = os.path.join(self.home, ".config")
        told = os.path.join(self.home, ".local", "share", "gnome-shell")
        for path in (runtime, config, told):
            os.makedirs(path, mode=0o700)
        # Without a display manager the shell would warn of no screen lock
        # on top of everything, the full-screen window too.
        open(os.path.join(told, "lock-warning-shown"), "w").close()
        with open(os.path.join(config, "monitors.xml"), "w") as f:
            f.write(f'<monitors version="2"><configuration><logicalmonitor><x>0</x><y>0</y>'
                    f"<scale>{scale}</scale><primary>yes</primary><monitor><monitorspec>"
                    f"<connector>Meta-0</connector><vendor>MetaVendor</vendor>"
                    f"<product>MetaVirtualMonitor</product><serial>0x00</serial></monitorspec>"
                    f"<mode><width>{width}</width><height>{height}</height><rate>60.000</rate>"
                    f"</mode></monitor></logicalmonitor></configuration></monitors>\n")
        self.processes = []
        buses = {}
        for kind in ("session", "system"):
            socket_path = os.path.join(runtime, f"{kind}-bus")
            conf = os.path.join(self.home, f"{kind}-bus.conf")
            with open(conf, "w") as f:
                f.write(f"<busconfig><type>{kind}</type><listen>unix:path={socket_path}</listen>"
                        f"<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                        f'<allow send_destination="*" eavesdrop="true"/>'
                        f'<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
            buses[kind] = socket_path
        for root, dirs, files in os.walk(self.home):
            for name in [root, *(os.path.join(root, n) for n in dirs + files)]:
                shutil.chown(name, "nobody", "nogroup")
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": self.home,
                    "XDG_RUNTIME_DIR": runtime,
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={buses['session']}",
                    "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={buses['system']}",
                    "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1"}
        self.helper = None
        try:
            for kind, socket_path in buses.items():
                bus = bench_run.start(as_nobody(["dbus-daemon", "--nofork",
                                                 f"--config-file={self.home}/{kind}-bus.conf"]),
                                      cpus=bench_run.DESKTOP_CPUS, env={"PATH": "/usr/bin:/bin"},
                                      stdout=subprocess.DEVNULL, stderr=logfile)
                self.processes.append(bus)
                HeadlessKwin.wait(lambda: accepts(socket_path), bus, f"the {kind} bus")
            self.shell = bench_run.start(
                as_nobody(["gnome-shell", "--headless", "--wayland", "--wayland-display",
                           "wayland-0", "--virtual-monitor", size]),
                # Not held to one CPU: a yes/no row, and the shell's software
                # rendering on one CPU is slow enough to change the answer.
                cpus=set(bench_run.USABLE_CPUS), env=self.env, cwd=self.home, stdout=logfile,
                stderr=logfile)
            self.processes.append(self.shell)
            self.helper = bench_run.start([helper], env=self.env, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=logfile, text=True)
            said = self.helper.stdout.readline().strip()
            if said != "ready":
                raise RuntimeError(f"gnome-shell: {said or 'the helper ended'} (see the log)")
        except RuntimeError:
            self.close()
            raise
        self.wayland_display = os.path.join(runtime, "wayland-0")
        self.client_runtime = tempfile.mkdtemp(prefix="tessara-bench-gnome-client-")

    def ask(self, line):
        self.helper.stdin.write(line + "\n")
        self.helper.stdin.flush()
        answer = self.helper.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError(f"gnome-shell: {answer or 'the helper ended'}")

    def area_pixels(self, x, y, width, height):
        """Physical pixels of the part of the screen at logical (x, y):
        (width, height, rows of RGB bytes)."""
        shot = os.path.join(self.home, "area.png")
        if os.path.exists(shot):
            os.unlink(shot)
        self.ask(f"area {x} {y} {width} {height} {shot}")
        with open(shot, "rb") as f:
            return read_png(f.read())

    def click(self, x, y):
        width, height = self.size.split("x")
        self.ask(f"click {x} {y} {self.scale} {width} {height}")

    def wayland_env(self, extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        for name in ("LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update({"XDG_RUNTIME_DIR": self.client_runtime, "HOME": self.client_runtime,
                    "WAYLAND_DISPLAY": self.wayland_display})
        env.update(extra)
        return env

    def close(self):
        if self.helper:
            bench_run.stop(self.helper)
        for process in reversed(self.processes):
            bench_run.stop(process)
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(getattr(self, "client_runtime", ""), ignore_errors=True)


def read_png(data):
    """An 8-bit RGB or RGBA PNG, not interlaced, as (width, height, rows of
    RGB bytes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError("not a PNG")
    at, idat, width = 8, b"", 0
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            depth, colour, interlace = body[8], body[9], body[12]
            if depth != 8 or colour not in (2, 6) or interlace:
                raise RuntimeError(f"a PNG of depth {depth}, colour type {colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 0xFF
        previous = line
        rows.append(bytes(line) if channels == 3 else
                    b"".join(bytes(line[i:i + 3]) for i in range(0, stride, 4)))
    return width, height, rows


def hold_begun(row):
    """From physical row 240 of the screen: the hold phase's black frame at
    the area's left edge, or the white the wipe leaves right of the area."""
    return row[0:3] == b"\x00\x00\x00" or row[643 * 3:644 * 3] == b"\xff\xff\xff"


def gnome_run(shell, exe):
    """Paced in the default environment: whether it draws to the hold phase
    and ends on a click (status 0)."""
    process = bench_run.start([exe], env=shell.wayland_env(WAYLAND_SWITCHES),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    launched = time.monotonic()
    try:
        # The left edge and the strip at physical row 240, in logical pixels.
        scale = shell.scale
        while True:
            time.sleep(0.5)
            if process.poll() is not None:
                return f"no: ended before the hold phase ({process.returncode})"
            if time.monotonic() - launched > GNOME_HOLD_TIMEOUT_S:
                return "no: no hold phase seen"
            _, _, rows = shell.area_pixels(0, 240 // scale, 644 // scale + 1, 1)
            # Before 60 s a black pixel at the edge is a line's.
            if time.monotonic() - launched > 60.0 and hold_begun(rows[0]):
                hold = time.monotonic() - launched
                break
        shell.click(320, 240)
        clicked = time.monotonic()
        try:
            status = process.wait(15)
        except subprocess.TimeoutExpired:
            return f"no: the hold at {hold:.0f} s, but still running 15 s after the click"
        if status != 0:
            return f"no: ended with {status} after the click"
        exited = time.monotonic() - clicked
        return f"yes (hold at {hold:.0f} s, exit {exited:.1f} s after the click)"
    finally:
        bench_run.stop(process)


def measure_gnome(bench, binaries):
    for tool in ("gnome-shell", "dbus-daemon", "setpriv"):
        if not shutil.which(tool):
            raise RuntimeError(f"not installed: {tool}")
    helper = bench.find(["tessara_bench_gnome_shell_helper",
                         "bench/tessara_bench_gnome_shell_helper"])
    name = f"GNOME Shell {GNOME_SIZE} at {GNOME_SCALE * 100} %"
    out = {"name": name, "binaries": {}, "gnome": True}
    for label, exe in binaries:
        bench_run.log(f"{name}: {label}: paced to the hold phase, then a click ...")
        shell = HeadlessGnomeShell(GNOME_SIZE, GNOME_SCALE, helper, bench.log)
        try:
            out["binaries"][label] = {"gnome": gnome_run(shell, exe)}
        finally:
            shell.close()
    return out
