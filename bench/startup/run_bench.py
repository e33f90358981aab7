#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up time, memory and CPU of the client, beside two baselines, run interleaved.

Subjects, each run once per round in turn, each on an X server, session bus, app copy and
XDG folders of its own:
  client, silent portal  the client against a portal that accepts and never answers, with
                         the web server unreachable (its pages fail, the error page shows)
  client, simulator      the client with a remembered account against the portal simulator,
                         signed in and idle after the first seconds
  (i)                    a plain 800 x 601 window
  (ii)                   the same window with one web view on about:blank

Each run lasts two phases of --seconds (10 s): start -> window mapped (MapNotify of the
800 x 601 window), start -> the 128-byte hello on the wire (a loopback listener of our own),
PSS, USS and processes of the whole process tree at the end of phase 1, CPU of the tree in
each phase, and its wake-ups per second in phase 2 (context switches of all its threads, from
/proc; --threads N names the threads that woke most).

    run_bench.py --app APP_DIR --plain BIN --web-view BIN --remember BIN [--rounds 7]
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

try:
    from Xlib import X, display as xdisplay, error as xerror
except ImportError:
    sys.exit("python3-xlib is missing (apt-get install python3-xlib)")

HELLO_SIZE = 128
WINDOW_SIZE = (800, 601)
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


# --- the process tree, read from /proc ---------------------------------------------------

def process_tree(root):
    """The root and all its descendants that are alive now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if os.path.exists(f"/proc/{pid}"):
            tree.append(pid)
            todo.extend(children.get(pid, []))
    return tree


def cpu_seconds(pids):
    """User and system time of the processes and of their reaped children."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # utime, stime, cutime, cstime are fields 14 to 17 of stat; 12 to 15 after the name.
        total += sum(int(v) for v in fields[11:15])
    return total / CLOCK_TICKS


def thread_switches(pids):
    """Context switches of every thread of the processes, by (pid, tid): (name, count).

    A thread that sleeps and is woken counts one voluntary switch; one taken off the CPU
    while it still runs counts one nonvoluntary switch. Their sum is how often the thread
    has been scheduled, which is what a wake-up costs a laptop's idle CPU."""
    found = {}
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            name, count = "?", 0
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as status:
                    for line in status:
                        key, _, rest = line.partition(":")
                        if key == "Name":
                            name = rest.strip()
                        elif key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                            count += int(rest)
            except (OSError, ValueError):
                continue
            found[(pid, int(tid))] = (name, count)
    return found


def wakeups(before, after):
    """Switches between two samples, by thread name; a thread born meanwhile counts in full."""
    by_name = {}
    for key, (name, count) in after.items():
        by_name[name] = by_name.get(name, 0) + count - before.get(key, (name, 0))[1]
    return by_name


def memory_mib(pids):
    """PSS and USS of the processes together, in MiB."""
    pss = uss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    name, _, rest = line.partition(":")
                    if name == "Pss":
                        pss += int(rest.split()[0])
                    elif name in ("Private_Clean", "Private_Dirty"):
                        uss += int(rest.split()[0])
        except OSError:
            continue
    return pss / 1024, uss / 1024


# --- what the subject shows and sends ----------------------------------------------------

class SessionBus:
    """A dbus-daemon of our own, as every desktop session has one. Without it, the first look at
    the bus (Qt's accessibility asks at the first item view or shown window) would try to launch
    one. Its configuration, the tests' own, names no service folders: nothing installed on the
    machine starts."""

    CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support",
                          "private-session-bus.conf")

    def __init__(self, folder):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + self.CONFIG, "--address=unix:tmpdir=" + folder, "--nofork",
             "--print-address"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        stop_process(self.process)


class XServer:
    """An Xvfb of our own; its display number comes from the server itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def stop(self):
        stop_process(self.process)


class MapWatch(threading.Thread):
    """Notes when a window of the client's size is first mapped on the display."""

    def __init__(self, name):
        super().__init__(daemon=True)
        self.connection = xdisplay.Display(name)
        root = self.connection.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.connection.sync()
        self.mapped_at = None
        self.done = threading.Event()

    def run(self):
        try:
            while self.mapped_at is None:
                event = self.connection.next_event()
                if event.type != X.MapNotify:
                    continue
                when = time.monotonic()
                try:
                    geometry = event.window.get_geometry()
                except xerror.XError:
                    continue
                if (geometry.width, geometry.height) == WINDOW_SIZE:
                    self.mapped_at = when
        except Exception:  # the display went away with its server
            pass
        self.done.set()


class SilentPortal(threading.Thread):
    """Accepts connections and never answers; notes when the first full hello has arrived."""

    def __init__(self):
        super().__init__(daemon=True)
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.address = "127.0.0.1:%d" % self.server.getsockname()[1]
        self.hello_at = None
        self.connections = []

    def run(self):
        try:
            connection, _ = self.server.accept()
        except OSError:
            return
        self.connections.append(connection)
        received = 0
        while received < HELLO_SIZE:
            try:
                data = connection.recv(HELLO_SIZE - received)
            except OSError:
                return
            if not data:
                return
            received += len(data)
        self.hello_at = time.monotonic()
        # The connection stays open and silent until the run ends.

    def stop(self):
        for s in [self.server] + self.connections:
            try:
                s.close()
            except OSError:
                pass


class Simulator:
    """The portal simulator of the app folder, with its web pages."""

    def __init__(self, app):
        self.process = subprocess.Popen(
            [os.path.join(app, "quorlinhub-portal-sim"), "--config", os.path.join(app, "sample-portal.json"),
             "--listen", "127.0.0.1:0", "--web", "127.0.0.1:0", "--files", os.path.join(app, "portal-files"),
             "--control-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.web = None
        while self.address is None:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the portal simulator did not start")
            if line.startswith("web "):
                self.web = line.split()[1]
            elif line.startswith("listening "):
                self.address = line.split()[1]

    def stop(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
        except OSError:
            pass
        stop_process(self.process)


def stop_process(process, grace=5):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def unused_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


# --- one run ---------------------------------------------------------------------------

def client_copy(app, folder):
    """A copy of the app folder with the executable copied, the rest linked."""
    os.makedirs(folder)
    shutil.copy2(os.path.join(app, "quorlinhub"), folder)
    for resources in ("img", "pages", "Sound", "wave", "quorlinhub-webengine.so"):
        os.symlink(os.path.join(app, resources), os.path.join(folder, resources))
    return os.path.join(folder, "quorlinhub")


def run_once(subject, args):
    work = tempfile.mkdtemp(prefix="quorlinhub-bench-startup-")
    x = XServer()
    bus = SessionBus(work)
    portal = simulator = None
    environment = dict(os.environ)
    for variable in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        environment.pop(variable, None)
    environment.update({
        "DISPLAY": x.name,
        "DBUS_SESSION_BUS_ADDRESS": bus.address,
        "QT_QPA_PLATFORM": "xcb",
        "QTWEBENGINE_DISABLE_SANDBOX": "1",
        "HOME": os.path.join(work, "home"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
    })
    for folder in ("home", "config", "cache", "data", "runtime"):
        os.makedirs(os.path.join(work, folder), mode=0o700)

    if subject.startswith("client"):
        app = args.before if subject.endswith(BEFORE) else args.app
        program = [client_copy(app, os.path.join(work, "app"))]
        if subject.startswith("client-silent"):
            portal = SilentPortal()
            portal.start()
            environment["QUORLINHUB_PORTAL"] = portal.address
            environment["QUORLINHUB_WEB"] = "127.0.0.1:%d" % unused_port()
        else:
            subprocess.run([args.remember, os.path.dirname(program[0]), "alice", "wonder"], check=True)
            simulator = Simulator(app)
            environment["QUORLINHUB_PORTAL"] = simulator.address
            environment["QUORLINHUB_WEB"] = simulator.web
    else:
        program = [args.plain if subject == "plain" else args.web_view]

    watch = MapWatch(x.name)
    watch.start()
    result = {}
    started = time.monotonic()
    process = subprocess.Popen(program, env=environment, cwd=work, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(max(0, started + args.seconds - time.monotonic()))
        tree = process_tree(process.pid)
        result["cpu1"] = cpu_seconds(tree)
        result["pss"], result["uss"] = memory_mib(tree)
        result["processes"] = len(tree)
        switches = thread_switches(tree)
        time.sleep(max(0, started + 2 * args.seconds - time.monotonic()))
        tree = process_tree(process.pid)
        result["cpu2"] = cpu_seconds(tree) - result["cpu1"]
        by_thread = wakeups(switches, thread_switches(tree))
        result["wakeups"] = sum(by_thread.values()) / args.seconds
        if args.threads:
            busiest = sorted(by_thread.items(), key=lambda item: -item[1])[:args.threads]
            result["busiest"] = ",".join(f"{name}:{count}" for name, count in busiest if count)
        if watch.mapped_at is not None:
            result["map"] = (watch.mapped_at - started) * 1000
        if portal is not None and portal.hello_at is not None:
            result["hello"] = (portal.hello_at - started) * 1000
        if process.poll() is not None:
            result["exited"] = process.returncode
    finally:
        # The whole session: the client and its web engine helpers.
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        if portal:
            portal.stop()
        if simulator:
            simulator.stop()
        x.stop()
        bus.stop()
        shutil.rmtree(work, ignore_errors=True)
    return result


# --- the table -------------------------------------------------------------------------

SUBJECTS = ["client-silent", "client-sim", "plain", "web-view"]
HEADINGS = ["client, silent portal", "client, simulator", "(i) plain window", "(ii) one web view"]
# With --before, the same two client subjects of an earlier build run in the same rounds.
BEFORE = "@before"
BEFORE_SUBJECTS = ["client-silent" + BEFORE, "client-sim" + BEFORE]
BEFORE_HEADINGS = ["before: silent portal", "before: simulator"]

ROWS = [
    ("start -> window mapped, ms", "map", "%.0f"),
    ("start -> hello on the wire, ms", "hello", "%.0f"),
    ("PSS of the tree at 10 s, MiB", "pss", "%.0f"),
    ("USS of the tree at 10 s, MiB", "uss", "%.0f"),
    ("processes at 10 s", "processes", "%.0f"),
    ("CPU 0-10 s, s", "cpu1", "%.2f"),
    ("CPU 10-20 s, s", "cpu2", "%.2f"),
    ("wake-ups 10-20 s, per s", "wakeups", "%.1f"),
]


def values(results, subject, key):
    return [r[key] for r in results[subject] if key in r]


def median(results, subject, key):
    found = values(results, subject, key)
    return statistics.median(found) if found else None


def cell(results, subject, key, form):
    found = values(results, subject, key)
    if not found:
        return "-"
    text = form % statistics.median(found)
    if len(found) > 1:
        text += " [" + form % min(found) + "-" + form % max(found) + "]"
    return text


def print_table(results, rounds):
    width = 24
    subjects, headings = list(SUBJECTS), list(HEADINGS)
    if any(results.get(s) for s in BEFORE_SUBJECTS):
        subjects += BEFORE_SUBJECTS
        headings += BEFORE_HEADINGS
    print()
    print(f"Medians of {rounds} interleaved rounds [min-max]; memory and CPU of the whole process tree.")
    print(" " * 32 + "".join(h.rjust(width) for h in headings))
    for label, key, form in ROWS:
        print(label.ljust(32) + "".join(cell(results, s, key, form).rjust(width) for s in subjects))

    def ratio(a, b):
        return a / b if a is not None and b else None

    client_map = median(results, "client-silent", "map")
    goals = [
        ("start -> mapped / (i)", ratio(client_map, median(results, "plain", "map")), 1.5, "x"),
        ("start -> hello / client's map", ratio(median(results, "client-silent", "hello"), client_map), 1.1, "x"),
        ("PSS, silent portal / (ii)", ratio(median(results, "client-silent", "pss"), median(results, "web-view", "pss")),
         0.8, "x"),
        ("PSS, signed in / (ii)", ratio(median(results, "client-sim", "pss"), median(results, "web-view", "pss")),
         0.8, "x"),
        ("CPU 10-20 s waiting on a silent portal", median(results, "client-silent", "cpu2"), 0.2, "s"),
        ("CPU 10-20 s idle after sign-in", median(results, "client-sim", "cpu2"), 0.02, "s"),
        # About once a second: what a tray program may cost a laptop that sleeps between ticks.
        ("wake-ups per s idle after sign-in", median(results, "client-sim", "wakeups"), 1.0, "/s"),
    ]
    print()
    print("goal".ljust(42) + "measured".rjust(10) + "target".rjust(10))
    for label, measured, target, unit in goals:
        shown = "-" if measured is None else f"{measured:.2f}{unit}"
        verdict = "" if measured is None else ("  met" if measured <= target else "  MISSED")
        print(label.ljust(42) + shown.rjust(10) + f"<= {target:g}{unit}".rjust(10) + verdict)
    if any(results.get(s) for s in BEFORE_SUBJECTS):
        print()
        print("the earlier build (--before), same rounds".ljust(42) + "measured".rjust(10))
        web_pss = median(results, "web-view", "pss")
        for label, measured, unit in [
            ("start -> mapped / (i)", ratio(median(results, "client-silent" + BEFORE, "map"),
                                            median(results, "plain", "map")), "x"),
            ("PSS, silent portal / (ii)", ratio(median(results, "client-silent" + BEFORE, "pss"), web_pss), "x"),
            ("PSS, signed in / (ii)", ratio(median(results, "client-sim" + BEFORE, "pss"), web_pss), "x"),
            ("CPU 10-20 s idle after sign-in", median(results, "client-sim" + BEFORE, "cpu2"), "s"),
            ("wake-ups per s idle after sign-in", median(results, "client-sim" + BEFORE, "wakeups"), "/s")]:
            print(label.ljust(42) + ("-" if measured is None else f"{measured:.2f}{unit}").rjust(10))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--web-view", required=True)
    parser.add_argument("--remember", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--before", help="the app folder of an earlier build, run in the same rounds")
    parser.add_argument("--threads", type=int, default=0,
                        help="print the N threads that were scheduled most often while idle, by name")
    parser.add_argument("--subjects", default=",".join(SUBJECTS),
                        help="comma-separated subset of " + ",".join(SUBJECTS))
    args = parser.parse_args()
    for name in ("app", "plain", "web_view", "remember"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.before:
        args.before = os.path.abspath(args.before)
    for tool in ("Xvfb",):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing (apt-get install xvfb)")

    chosen = [s for s in args.subjects.split(",") if s in SUBJECTS]
    if args.before:
        chosen += [s + BEFORE for s in chosen if s + BEFORE in BEFORE_SUBJECTS]
    results = {s: [] for s in SUBJECTS + BEFORE_SUBJECTS}
    for round_number in range(1, args.rounds + 1):
        # Rotated each round, so that no subject always runs right after the same other one.
        order = chosen[round_number % len(chosen):] + chosen[:round_number % len(chosen)]
        for subject in order:
            result = run_once(subject, args)
            results[subject].append(result)
            shown = " ".join(f"{k}={v:.2f}" if isinstance(v, float) else f"{k}={v}" for k, v in result.items())
            print(f"round {round_number}/{args.rounds} {subject}: {shown}", flush=True)
    print_table(results, args.rounds)


if __name__ == "__main__":
    main()
