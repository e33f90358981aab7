#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real client under a portal that floods it, on an X server of its own.

Prints, beside the figures measured before the fix:
  - the worst delay of the window manager's pings (_NET_WM_PING) and of a second start's
    hand-over while a flood of rebuilds is digested;
  - the client's memory over a stream of mixed valid packets with many login results.

The script is the window manager of its Xvfb display (a minimal one: it maps what asks to be
mapped), so it sees the client's answers to its pings. The portal and the web server are
its own, on loopback.

It also runs the catalogue benchmark's rebuild of the views, when given, and prints the cost
of one rebuild beside the figures from before.

  stress_client.py APP_DIR [--rebuild-bench BENCH_CATALOGUE] [--before OTHER_APP_DIR]
                   [--mixed-seconds N] [--flood-seconds N]
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display, error, protocol

PACKET = 129
HELLO = 128
GAMES = 100
SERVERS = 500

# Figures from before the change: as first reported, and as measured on this benchmark's
# 2-core machine with the build of commit 2b238f0.
BEFORE = {
    "rebuild": "4.6 ms reported",
    "rebuild-icons": "10.2 ms reported; 4.9 ms CPU measured",
    "ping": "3.7 s reported (15.9 s with 100 installed games with icons); 170 s measured, cut off",
    "hand-over": "the second start gave up after 5 s, reported and measured (5.3 s)",
    "memory": "about +7 MB a minute reported, still held after the stream; +1.7 to +2.3 MiB a minute "
              "measured over 1 to 2 minutes",
}


def packet(kind, sub=0, body=b""):
    data = bytes([kind & 0xFF, 0, 0, sub & 0xFF]) + body
    return data[:PACKET].ljust(PACKET, b"\0")


def game_record(game_id, name):
    record = struct.pack("<ii", game_id, 1) + name.encode().ljust(20, b"\0")[:19] + b"\0"
    record += b"http://127.0.0.1:9/setup.exe".ljust(80, b"\0") + bytes([3, 0, 0, 0])
    return packet(6, record[0], record[1:])


def server_record(game_id, number):
    record = struct.pack("<ii", game_id, 7000 + number) + (b"s%d" % number).ljust(20, b"\0")
    record += b"127.0.0.1".ljust(20, b"\0")
    return packet(7, record[0], record[1:])


def login_accepted(user_id=7):
    return packet(8, 1, struct.pack("<i", user_id))


def full_tables():
    data = packet(9)
    data += b"".join(game_record(g, "game %d" % g) for g in range(GAMES))
    data += b"".join(server_record(s % GAMES, s) for s in range(SERVERS))
    return data + packet(10)


def bmp(size):
    """A small 24-bit bitmap, the kind of file GameIcon names."""
    row = (b"\x30\x90\xc0" * size).ljust((size * 3 + 3) // 4 * 4, b"\0")
    pixels = row * size
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


class Sandbox:
    """An app folder, XDG folders and a hive with every game installed, in a temporary folder."""

    def __init__(self, app_dir):
        self.root = tempfile.mkdtemp(prefix="quorlinhub-stress-")
        self.app = os.path.join(self.root, "app")
        os.makedirs(self.app)
        shutil.copy2(os.path.join(app_dir, "quorlinhub"), self.app)
        for resources in ("img", "pages", "Sound", "wave", "quorlinhub-webengine.so"):
            if os.path.exists(os.path.join(app_dir, resources)):
                os.symlink(os.path.join(app_dir, resources), os.path.join(self.app, resources))
        self.config = os.path.join(self.root, "config")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(os.path.join(self.config, "quorlinhub"))
        os.makedirs(self.runtime, mode=0o700)
        icon = os.path.join(self.root, "icon.bmp")
        with open(icon, "wb") as out:
            out.write(bmp(48))
        lines = ["Windows Registry Editor Version 5.00", ""]
        for game in range(GAMES):
            lines += ["[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\%d]" % game,
                      '"GamePath"="/bin/true"', '"Version"="1"', '"GameIcon"="%s"' % icon, ""]
        with open(os.path.join(self.config, "quorlinhub", "HKCU.reg"), "w") as out:
            out.write("\r\n".join(lines))

    def environment(self, x_display, portal_port, web_port):
        env = dict(os.environ)
        env.update({
            "DISPLAY": x_display, "QT_QPA_PLATFORM": "xcb", "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "XDG_CONFIG_HOME": self.config, "XDG_RUNTIME_DIR": self.runtime,
            "QUORLINHUB_PORTAL": "127.0.0.1:%d" % portal_port,
            "QUORLINHUB_WEB": "127.0.0.1:%d" % web_port,
            "QUORLINHUB_DOWNLOAD": "127.0.0.1:%d" % web_port,
        })
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "SESSION_MANAGER"):
            env.pop(name, None)
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Xserver:
    def __init__(self):
        for number in range(260, 320):
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            self.name = ":%d" % number
            self.process = subprocess.Popen(
                ["Xvfb", self.name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                time.sleep(0.05)
                try:
                    display.Display(self.name).close()
                    return
                except Exception:
                    if self.process.poll() is not None:
                        break
            self.process.kill()
        raise RuntimeError("no Xvfb display came up")

    def stop(self):
        self.process.terminate()
        self.process.wait()


class WindowManager(threading.Thread):
    """Maps every window that asks, and pings the client's main window."""

    def __init__(self, x_display, ping_every=0.02):
        super().__init__(daemon=True)
        self.display = display.Display(x_display)
        # Pings to a window that is going away fail; the run goes on.
        self.display.set_error_handler(lambda *_: None)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.display.sync()
        self.ping_atom = self.display.intern_atom("_NET_WM_PING")
        self.protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.ping_every = ping_every
        self.lock = threading.Lock()
        self.window = None
        self.sent = {}          # ping number -> time sent
        self.answered = []      # (time sent, delay)
        self.pinging = False
        self.stopping = False

    def run(self):
        number = 0
        next_ping = time.monotonic()
        while not self.stopping:
            while self.display.pending_events():
                self.handle(self.display.next_event())
            now = time.monotonic()
            if self.pinging and self.window is not None and now >= next_ping:
                number += 1
                with self.lock:
                    self.sent[number] = now
                event = protocol.event.ClientMessage(
                    window=self.window, client_type=self.protocols,
                    data=(32, [self.ping_atom, number, self.window.id, 0, 0]))
                self.window.send_event(event, event_mask=X.NoEventMask)
                self.display.flush()
                next_ping = now + self.ping_every
            time.sleep(0.002)

    def handle(self, event):
        if event.type == X.MapRequest:
            event.window.map()
            try:
                if event.window.get_wm_name() == "QuorlinHub":
                    self.window = event.window
            except error.XError:
                pass
        elif event.type == X.ConfigureRequest:
            event.window.configure(x=event.x, y=event.y, width=event.width, height=event.height)
        elif event.type == X.ClientMessage and event.client_type == self.protocols:
            fmt, data = event.data
            if data[0] == self.ping_atom:
                with self.lock:
                    sent = self.sent.pop(data[1], None)
                    if sent is not None:
                        self.answered.append((sent, time.monotonic() - sent))

    def start_pinging(self):
        with self.lock:
            self.sent.clear()
            self.answered.clear()
        self.pinging = True

    def worst_delay(self):
        """The longest a ping waited, counting those still unanswered."""
        now = time.monotonic()
        with self.lock:
            delays = [delay for _, delay in self.answered] + [now - t for t in self.sent.values()]
            return max(delays, default=0.0), len(self.answered)

    def quiet_since(self, seconds, limit):
        """Whether every ping of the last seconds was answered within limit."""
        now = time.monotonic()
        with self.lock:
            if any(now - t > limit for t in self.sent.values()):
                return False
            recent = [d for t, d in self.answered if now - t <= seconds]
            return bool(recent) and max(recent) <= limit


class Portal(threading.Thread):
    """Accepts the client's connections; each gets the script's answer after its hello."""

    def __init__(self, script):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.script = script
        self.hellos = 0

    def run(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            hello = b""
            while len(hello) < HELLO:
                chunk = connection.recv(HELLO - len(hello))
                if not chunk:
                    break
                hello += chunk
            self.hellos += 1
            try:
                self.script(connection)
            except OSError:
                pass


class WebPages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<html><body>account %s</body></html>" % self.path.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the panel moved on to another page

    def log_message(self, *args):
        pass


def tree_memory(pid):
    """(RSS of the client, PSS of the client and its descendants), in MiB."""
    def children(p):
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                return [int(c) for c in f.read().split()]
        except OSError:
            return []

    def field(path, name):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(name):
                        return int(line.split()[1]) / 1024.0
        except OSError:
            pass
        return 0.0

    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo += children(p)
    rss = field("/proc/%d/status" % pid, "VmRSS:")
    pss = sum(field("/proc/%d/smaps_rollup" % p, "Pss:") for p in pids)
    return rss, pss


class Run:
    """One client on its own display, portal and web server."""

    def __init__(self, app_dir, script):
        self.sandbox = Sandbox(app_dir)
        self.x = Xserver()
        self.wm = WindowManager(self.x.name)
        self.wm.start()
        self.portal = Portal(script)
        self.portal.start()
        self.web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), WebPages)
        threading.Thread(target=self.web.serve_forever, daemon=True).start()
        self.env = self.sandbox.environment(self.x.name, self.portal.port, self.web.server_address[1])
        self.executable = os.path.join(self.sandbox.app, "quorlinhub")
        self.client = subprocess.Popen([self.executable], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while (self.wm.window is None or self.portal.hellos == 0) and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.wm.window is None:
            self.stop()
            raise RuntimeError("the client never showed its window")

    def hand_over(self):
        """Seconds until a second start has handed over and ended."""
        start = time.monotonic()
        subprocess.run([self.executable], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        return time.monotonic() - start

    def stop(self):
        if self.client.poll() is None:
            subprocess.run([self.executable, "/REGSERVER"], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.client.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.client.kill()
                self.client.wait()
        self.wm.stopping = True
        self.web.shutdown()
        self.portal.listener.close()
        self.x.stop()
        self.sandbox.remove()


def flood(app_dir, seconds):
    """Worst ping delay and hand-overs while rebuilds flood in; the idle hand-over beside."""
    go = threading.Event()
    done = threading.Event()
    rebuilds = packet(10) * 10000

    def script(connection):
        go.wait()
        connection.sendall(login_accepted() + full_tables() + rebuilds)
        connection.settimeout(1.0)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                connection.sendall(rebuilds)
            except socket.timeout:
                pass
        done.set()
        connection.settimeout(None)
        try:
            connection.recv(1)
        except OSError:
            pass

    run = Run(app_dir, script)
    try:
        time.sleep(2)
        idle = min(run.hand_over() for _ in range(3))
        run.wm.start_pinging()
        time.sleep(1)
        go.set()
        hand_overs = []
        while not done.is_set():
            time.sleep(0.5)
            hand_overs.append(run.hand_over())
        # Digested once the pings come back promptly again.
        deadline = time.monotonic() + 180
        while not run.wm.quiet_since(2.0, 0.05) and time.monotonic() < deadline:
            time.sleep(0.2)
        worst, answered = run.wm.worst_delay()
        return worst, answered, idle, max(hand_overs, default=0.0)
    finally:
        run.stop()


def mixed(app_dir, seconds):
    """The client's memory over a stream of every valid packet type but pushes."""
    stop = threading.Event()
    tables = full_tables()

    def script(connection):
        batch = (tables + login_accepted() * 5 + packet(10) * 200 + packet(9) + game_record(1, "late")
                 + packet(10) + login_accepted() * 5 + packet(0) + packet(99))
        while not stop.is_set():
            connection.sendall(batch)
            time.sleep(0.1)

    run = Run(app_dir, script)
    try:
        time.sleep(15)
        samples = [tree_memory(run.client.pid)]
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(min(30, max(0.0, end - time.monotonic())))
            samples.append(tree_memory(run.client.pid))
        stop.set()
        time.sleep(15)
        after = tree_memory(run.client.pid)
        return samples, after
    finally:
        stop.set()
        run.stop()


def rebuild_cost(bench):
    """CPU milliseconds of one rebuild, without and with every game installed with its icon:
    the least of five repetitions, the one other work on the machine disturbed least."""
    result = subprocess.run([bench, "--benchmark_filter=BM_RebuildGameViews", "--benchmark_format=json",
                             "--benchmark_repetitions=5"],
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), capture_output=True, text=True,
                            check=True)
    runs = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        if run.get("run_type") == "iteration":
            name = run["run_name"]
            runs[name] = min(runs.get(name, float("inf")), run["cpu_time"])
    return runs["BM_RebuildGameViews/0"], runs["BM_RebuildGameViews/1"]


def report(label, app_dir, args):
    print("== %s: %s" % (label, app_dir))
    if args.rebuild_bench and label != "before":
        plain, icons = rebuild_cost(args.rebuild_bench)
        print("  one rebuild of the views, full tables (100 games, 500 servers), CPU time:")
        print("    no game installed                %8.2f ms  (before: %s)" % (plain, BEFORE["rebuild"]))
        print("    100 installed with icons         %8.2f ms  (before: %s; goal 2 ms)" % (icons, BEFORE["rebuild-icons"]))
    worst, answered, idle, hand_over = flood(app_dir, args.flood_seconds)
    print("  flood of rebuilds (full tables, 100 games with icons, %d s of 10,000-rebuild sends):"
          % args.flood_seconds)
    print("    worst window-manager ping delay  %8.3f s   (%d pings answered; reported before: %s; goal 0.2 s)"
          % (worst, answered, BEFORE["ping"]))
    print("    slowest second start's hand-over %8.3f s   (idle client: %.3f s; reported before: %s; goal 0.2 s over idle)"
          % (hand_over, idle, BEFORE["hand-over"]))
    samples, after = mixed(app_dir, args.mixed_seconds)
    start_rss, start_pss = samples[0]
    end_rss, end_pss = samples[-1]
    minutes = args.mixed_seconds / 60.0
    print("  mixed stream for %.1f min (catalogues, 100 login results a second, rebuilds, unknown types):"
          % minutes)
    print("    client RSS  %7.1f -> %7.1f MiB (%+.1f MiB, %+.1f MiB/min), %7.1f MiB 15 s after"
          % (start_rss, end_rss, end_rss - start_rss, (end_rss - start_rss) / minutes, after[0]))
    # The engine's renderer processes come and go with the navigations: their sum swings
    # between samples, so the range shows more than the two ends.
    tree = [pss for _, pss in samples]
    print("    tree PSS    %7.1f -> %7.1f MiB (samples every 30 s from %.1f to %.1f MiB), %7.1f MiB 15 s after"
          % (start_pss, end_pss, min(tree), max(tree), after[1]))
    print("    reported before: %s; goal: within 5 MB over 10 minutes" % BEFORE["memory"])
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("app_dir")
    parser.add_argument("--before", help="another build's app folder, measured the same way first")
    parser.add_argument("--rebuild-bench", help="the catalogue benchmark program (bench_catalogue)")
    parser.add_argument("--mixed-seconds", type=int, default=int(os.environ.get("STRESS_MIXED_SECONDS", 180)))
    parser.add_argument("--flood-seconds", type=int, default=5)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if args.before:
        report("before", os.path.abspath(args.before), args)
    report("this build", os.path.abspath(args.app_dir), args)


if __name__ == "__main__":
    main()
