#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The registry hive at scale: quorlinhub-reg's queries and adds on a key with 100,000
values, a key with 100,000 subkeys and a key 512 levels deep, beside a plain read of the same
file; and the client's start (start -> main window mapped under Xvfb) with each big hive
beside a small one.

    run_bench.py QUORLINHUB_REG APP_DIR [ROUNDS]

Rounds are interleaved; every figure is the median, with the spread beside it. The CPU time
beside a wall time shows what the run itself cost on a machine that others share.
"""
import functools
import importlib.util
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HEADER = "Windows Registry Editor Version 5.00\n\n"
CLIENT_KEY = "[HKEY_CURRENT_USER\\Software\\VivUv]\n\"lastrun\"=\"1\"\n\n"
GAMES = "".join(
    f"[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\{g}]\n\"GamePath\"=\"/games/{g}/run\"\n"
    f"\"Version\"=\"3\"\n\n" for g in range(20))


def small_hive():
    return HEADER + CLIENT_KEY + GAMES


def values_hive(count=100_000):
    lines = [f"\"value{i:06d}\"=\"data of value {i:06d}\"\n" for i in range(count)]
    return small_hive() + "[HKEY_CURRENT_USER\\Software\\Bench\\Values]\n" + "".join(lines) + "\n"


def subkeys_hive(count=100_000):
    keys = [f"[HKEY_CURRENT_USER\\Software\\Bench\\Subkeys\\k{i:06d}]\n\n" for i in range(count)]
    return small_hive() + "".join(keys)


DEEP = "\\".join(f"L{i:03d}" for i in range(512))


def deep_hive():
    # Every level holds a value, so every level has a line of its own.
    path, blocks = "", []
    for i in range(512):
        path += f"\\L{i:03d}"
        blocks.append(f"[HKEY_CURRENT_USER{path}]\n\"level\"=\"{i}\"\n\n")
    return small_hive() + "".join(blocks)


def timed(command, env, prepare=None, cpu=None):
    """Wall time of one run; its CPU time (user + system) is appended to cpu."""
    if prepare:
        prepare()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command[:3])} failed: {result.stderr.decode(errors='replace')}")
    if cpu is not None:
        cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return elapsed


def summary(samples):
    median = statistics.median(samples)
    return median, f"{median * 1000:8.1f} ms (±{(max(samples) - min(samples)) * 500:.1f})"


def tool_bench(reg, rounds, work):
    config = os.path.join(work, "config")
    hive_dir = os.path.join(config, "quorlinhub")
    os.makedirs(hive_dir)
    hive = os.path.join(hive_dir, "HKCU.reg")
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    cases = [
        ("100,000 values", values_hive(), [
            ("query one value", ["query", "HKCU\\Software\\Bench\\Values", "/v", "value050000"], 0.5),
            ("query the whole key", ["query", "HKCU\\Software\\Bench\\Values"], 0.5),
            ("add a value", ["add", "HKCU\\Software\\Bench\\Values", "/v", "added", "/d", "x"], 1.0),
            ("replace a value", ["add", "HKCU\\Software\\Bench\\Values", "/v", "value000007", "/d", "y"], 1.0),
        ]),
        ("100,000 subkeys", subkeys_hive(), [
            ("query one subkey", ["query", "HKCU\\Software\\Bench\\Subkeys\\k050000"], 0.5),
            ("query the whole key", ["query", "HKCU\\Software\\Bench\\Subkeys"], 0.5),
            ("add a subkey", ["add", "HKCU\\Software\\Bench\\Subkeys\\added", "/v", "x", "/d", "y"], 1.0),
        ]),
        ("512 levels, a value at each", deep_hive(), [
            ("query the deepest key", ["query", "HKCU\\" + DEEP], 0.5),
            ("add at the deepest key", ["add", "HKCU\\" + DEEP, "/v", "added", "/d", "x"], 1.0),
        ]),
    ]
    print("quorlinhub-reg on big hives (goal: a query <= 0.5 s, an add <= 1 s; reference: cat of the file)")
    for title, text, commands in cases:
        source = os.path.join(work, "source.reg")
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        size = os.path.getsize(source)
        restore = lambda: shutil.copyfile(source, hive)
        restore()
        samples = {name: [] for name, _, _ in commands}
        cpu = {name: [] for name, _, _ in commands}
        plain = []
        for _ in range(rounds):
            plain.append(timed(["cat", hive], env))
            for name, args, _ in commands:
                samples[name].append(timed([reg] + args, env, restore, cpu[name]))
        print(f"  {title}, {size / 1e6:.1f} MB:")
        reference, text_ref = summary(plain)
        print(f"    {'plain read (cat)':28s} {text_ref}")
        for name, _, goal in commands:
            median, text_median = summary(samples[name])
            verdict = "met" if median <= goal else "MISSED"
            print(f"    {name:28s} {text_median}  {median / reference:6.1f}x the read   "
                  f"goal {goal:.1f} s: {verdict:6s}   CPU {statistics.median(cpu[name]) * 1000:6.1f} ms")


@functools.lru_cache(maxsize=None)
def startup_helpers():
    """The start-up benchmark's own way to copy the client and to pick a free port."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "startup", "run_bench.py")
    location = importlib.util.spec_from_file_location("startup_bench", path)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


def window_shown(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^QuorlinHub$"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def start_once(client_executable, hive_text, display, work):
    run = tempfile.mkdtemp(dir=work)
    config = os.path.join(run, "config")
    runtime = os.path.join(run, "runtime")
    os.makedirs(os.path.join(config, "quorlinhub"))
    os.makedirs(runtime, mode=0o700)
    with open(os.path.join(config, "quorlinhub", "HKCU.reg"), "w", encoding="utf-8") as f:
        f.write(hive_text)
        # Written back now, not while the client starts.
        f.flush()
        os.fsync(f.fileno())
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
               QUORLINHUB_PORTAL=f"127.0.0.1:{startup_helpers().unused_port()}", QTWEBENGINE_DISABLE_SANDBOX="1",
               QT_QPA_PLATFORM="xcb")
    start = time.perf_counter()
    log = open(os.path.join(run, "client.log"), "w+")
    client = subprocess.Popen([client_executable], env=env, stdout=log, stderr=log)
    hive = os.path.join(config, "quorlinhub", "HKCU.reg")

    def registered():
        with open(hive, "rb") as f:
            return b'"qhpath"=' in f.read()

    try:
        while not window_shown(env):
            if client.poll() is not None:
                log.seek(0)
                sys.exit(f"the client ended ({client.returncode}) before it showed its window:\n{log.read()}")
            if time.perf_counter() - start > 600:
                sys.exit("the client showed no window within 10 minutes")
        mapped = time.perf_counter() - start
        # Looked at only once the window is up, so as not to slow what comes before.
        while not registered():
            if client.poll() is not None or time.perf_counter() - start > 600:
                log.seek(0)
                sys.exit(f"the client did not register itself ({client.returncode}):\n{log.read()}")
            time.sleep(0.01)
        return mapped, time.perf_counter() - start
    finally:
        client.send_signal(signal.SIGTERM)
        try:
            client.wait(timeout=30)
        except subprocess.TimeoutExpired:
            client.kill()
            client.wait()
        log.close()
        shutil.rmtree(run, ignore_errors=True)


def start_xvfb():
    """An Xvfb on a display it picks itself, once it answers; None when it would not start."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-noreset", "-nolisten",
                             "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displayfd:
        display = ":" + displayfd.readline().strip()
    env = dict(os.environ, DISPLAY=display)
    deadline = time.time() + 10
    while xvfb.poll() is None and time.time() < deadline:
        if subprocess.run(["xdotool", "getdisplaygeometry"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return xvfb, display
        time.sleep(0.1)
    xvfb.kill()
    xvfb.wait()
    return None, None


def startup_bench(app_dir, rounds, work):
    for _ in range(5):
        xvfb, display = start_xvfb()
        if xvfb:
            break
    else:
        sys.exit("Xvfb did not start")
    try:
        app = startup_helpers().client_copy(app_dir, os.path.join(work, "app"))
        # Already registered, a start finds nothing to change and writes nothing.
        already = values_hive().replace(
            CLIENT_KEY, CLIENT_KEY[:-1] + f"\"qhpath\"=\"{os.path.realpath(app)}\"\n\n")
        hives = [("small hive", small_hive()), ("100,000 values", values_hive()),
                 ("100,000 subkeys", subkeys_hive()), ("100,000 values, registered", already)]
        mapped = {name: [] for name, _ in hives}
        registered = {name: [] for name, _ in hives}
        start_once(app, small_hive(), display, work)
        for _ in range(rounds):
            for name, text in hives:
                to_map, to_register = start_once(app, text, display, work)
                mapped[name].append(to_map)
                registered[name].append(to_register)
        print("Client start -> main window mapped (goal: a big hive <= 1.2x the small one), and start -> its "
              "path in the hive")
        small, text_small = summary(mapped["small hive"])
        print(f"    {'small hive':28s} {text_small}                                  "
              f"registered after {summary(registered['small hive'])[1]}")
        for name, _ in hives[1:]:
            median, text_median = summary(mapped[name])
            verdict = "met" if median <= 1.2 * small else "MISSED"
            print(f"    {name:28s} {text_median}  {median / small:5.2f}x   goal 1.20x: {verdict:6s}   "
                  f"registered after {summary(registered[name])[1]}")
    finally:
        xvfb.terminate()
        xvfb.wait()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    reg, app_dir = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    for tool in ("Xvfb", "xdotool", "cat"):
        if not shutil.which(tool):
            sys.exit(f"missing: {tool} (apt-get install -y xvfb xdotool)")
    work = tempfile.mkdtemp(prefix="quorlinhub-bench-hive.")
    try:
        tool_bench(reg, rounds, work)
        startup_bench(app_dir, rounds, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
