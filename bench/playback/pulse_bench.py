#!/usr/bin/env python3
"""MIRVO beside aplay, paplay and pw-play on sound servers of our own.

Run by bench/playback/run, which installs the tools and hands over an empty
temporary folder. This starts an Xvfb display and, in turn, a PulseAudio
server with a null sink, and a PipeWire server (pipewire, wireplumber and
pipewire-pulse on a D-Bus session of their own, the graph held at 44,100 Hz)
with a null sink, each in a folder of its own. On each it plays one CD-format
noise file in alternating rounds with MIRVO (the program driven by its access
keys, the engine alone, and `mirvo play -q`), each on the output MIRVO
chooses there by itself, and with the server's own players, and keeps MIRVO
open with nothing playing. For each it takes the client's CPU, the CPU it
causes on the server's daemons, the context switches (wakeups) of every thread
and the peak memory; for MIRVO also the time from Listen to the first sample
and from Stop to silence, by click, Space and access key, as heard at the null
sink's monitor. Prints medians, the ratios and the targets beside them. Fails
nothing: it exits non-zero only when it cannot run at all.

    pulse_bench.py BUILD-FOLDER WORK-FOLDER
    ROUNDS=5, AUDIO_SECONDS=20 and IDLE_SECONDS=20 set the lengths;
    SERVERS=pulseaudio,pipewire which servers, in that order.
"""

import ctypes
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

RATE, CHANNELS, FRAME = 44100, 2, 4  # CD format: 16-bit stereo
BYTES_PER_SECOND = RATE * FRAME
SINK = "bench"
POLL_SECONDS = 0.1
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Where the "Filename:" box sits in the main dialog, in the template's units
# (its centre, and the dialog's size), so a click can reach it at any scale.
FILE_BOX_CENTRE = (49 + 119 / 2, 8 + 12 / 2)
LISTEN_CENTRE = (128 + 46 / 2, 59 + 16 / 2)
STOP_CENTRE = (128 + 46 / 2, 76 + 16 / 2)
DIALOG_SIZE = (230, 255)

# Targets for the program, beside what it measures.
IDLE_CPU_TARGET = 0.02  # % of a core
SERVER_NOISE = 0.01  # % of a core: below this, the server's cost counts as none
LISTEN_TARGET_MS = 15
STOP_TARGET_MS = 30

now = time.monotonic


def read_text(path):
    with open(path) as f:
        return f.read()


# --- Per-thread figures from /proc ------------------------------------------


def thread_cpu_ns(task):
    # schedstat counts nanoseconds; stat only clock ticks, too coarse for
    # a program at rest.
    try:
        return int(read_text(task + "/schedstat").split()[0])
    except OSError:
        fields = read_text(task + "/stat").rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // CLOCK_TICKS


def read_threads(pid):
    """{tid: (name, cpu ns, context switches)} of a process's live threads."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        task = f"/proc/{pid}/task/{tid}"
        try:
            name = read_text(task + "/comm").strip()
            switches = sum(
                int(line.split()[1])
                for line in read_text(task + "/status").splitlines()
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            threads[int(tid)] = (name, thread_cpu_ns(task), switches)
        except (OSError, IndexError, ValueError):
            pass  # the thread ended meanwhile
    return threads


def memory_kib(pid, field):
    try:
        for line in read_text(f"/proc/{pid}/status").splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


class Watch:
    """A process's CPU and wakeups per thread between start() and stop().

    Threads born in between count from zero; poll() now and then keeps the
    last figures of threads that end before stop()."""

    def __init__(self, pid):
        self.pid = pid

    def start(self):
        self.first = read_threads(self.pid)
        self.last = dict(self.first)
        self.began = now()
        self.peak_kib = None

    def poll(self):
        self.last.update(read_threads(self.pid))
        # The latest high-water mark, not the largest seen: a child's first
        # look may still be the forked copy of this script.
        peak = memory_kib(self.pid, "VmHWM")
        if peak is not None:
            self.peak_kib = peak

    def stop(self):
        self.poll()
        self.seconds = now() - self.began

    def _delta(self, tid, index):
        before = self.first.get(tid)
        return self.last[tid][index] - (before[index] if before else 0)

    def cpu_seconds(self):
        return sum(self._delta(tid, 1) for tid in self.last) / 1e9

    def _by_thread(self, index, scale):
        """{thread name: delta * scale}, same names summed.

        The main thread is shown as "main": threads that a library starts
        without naming them (PipeWire's data loop among them) carry the
        program's name too, and summed with it they look like the main
        thread at work."""
        sums = {}
        for tid, (name, _, _) in self.last.items():
            if tid == self.pid:
                name = "main"
            sums[name] = sums.get(name, 0) + self._delta(tid, index) * scale
        return sums

    def wakeups_by_thread(self):
        """{thread name: context switches per second}."""
        return self._by_thread(2, 1 / self.seconds)

    def cpu_by_thread(self):
        """{thread name: CPU seconds}."""
        return self._by_thread(1, 1e-9)


class Group:
    """Several processes watched as one: a sound server's daemons."""

    def __init__(self, pids):
        self.watches = [Watch(pid) for pid in pids]

    def start(self):
        for w in self.watches:
            w.start()

    def poll(self):
        for w in self.watches:
            w.poll()

    def stop(self):
        for w in self.watches:
            w.stop()
        self.seconds = max(w.seconds for w in self.watches)

    def cpu_seconds(self):
        return sum(w.cpu_seconds() for w in self.watches)

    def wakeups_by_thread(self):
        rates = {}
        for w in self.watches:
            for name, rate in w.wakeups_by_thread().items():
                rates[name] = rates.get(name, 0) + rate
        return rates


def poll_until(deadline, *watches):
    while now() < deadline:
        time.sleep(min(POLL_SECONDS, max(0, deadline - now())))
        for w in watches:
            w.poll()


# --- The X display and its keyboard -----------------------------------------


class Keyboard:
    """Key presses through the XTEST extension, each with the moment the X
    server took it (a press is synchronised before the time is read)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [
            ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [
            ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")

    def _key(self, name, down):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, down, 0)
        self.x11.XSync(self.display, 0)

    def press(self, *names):
        """Holds the first keys (modifiers), taps the last; returns when it went down."""
        for name in names[:-1]:
            self._key(name, True)
        before = now()
        self._key(names[-1], True)
        pressed = (before + now()) / 2
        for name in reversed(names):
            self._key(name, False)
        return pressed

    def click(self):
        """Clicks the first button where the pointer is; returns when it went down."""
        before = now()
        self.xtst.XTestFakeButtonEvent(self.display, 1, True, 0)
        self.x11.XSync(self.display, 0)
        pressed = (before + now()) / 2
        self.xtst.XTestFakeButtonEvent(self.display, 1, False, 0)
        self.x11.XSync(self.display, 0)
        return pressed

    def close(self):
        self.x11.XCloseDisplay(self.display)


# --- Recording at the sink's monitor ----------------------------------------


class Recording:
    """parec on the null sink's monitor into a file. Byte k of the file was
    played at start + k / BYTES_PER_SECOND, where start is the earliest moment
    that the file's growth allows (what arrived by time t cannot be newer than
    t), watched every millisecond while it records."""

    def __init__(self, path, env):
        self.path = path
        with open(path, "wb") as out:
            self.process = subprocess.Popen(
                ["parec", "-d", SINK + ".monitor", "--latency-msec=5", "--raw",
                 "--format=s16le", f"--rate={RATE}", f"--channels={CHANNELS}"],
                env=env, stdout=out)
        self.start = float("inf")
        self.running = True
        self.tracker = threading.Thread(target=self._track, daemon=True)
        self.tracker.start()
        deadline = now() + 5
        while self.start == float("inf") and now() < deadline:
            time.sleep(0.01)
        time.sleep(0.3)  # a few hundred blocks, so that start has settled

    def _track(self):
        while self.running:
            try:
                size = os.stat(self.path).st_size
            except OSError:
                size = 0
            seen = now()
            if size > 0:
                self.start = min(self.start, seen - size / BYTES_PER_SECOND)
            time.sleep(0.001)

    def wait_for_silence(self, seconds=0.2, timeout=10):
        """Waits until the last `seconds` recorded are silent; False if they never were."""
        count = int(seconds * RATE) * FRAME
        deadline = now() + timeout
        while now() < deadline:
            with open(self.path, "rb") as f:
                f.seek(0, os.SEEK_END)
                if f.tell() >= count:
                    f.seek(-count, os.SEEK_END)
                    if not f.read(count).strip(b"\0"):
                        return True
            time.sleep(0.05)
        return False

    def finish(self):
        self.running = False
        self.tracker.join()
        self.process.terminate()
        self.process.wait()
        with open(self.path, "rb") as f:
            data = f.read()
        os.remove(self.path)
        return data

    def moment(self, frame):
        return self.start + frame / RATE

    def frame_at(self, moment):
        return max(0, int((moment - self.start) * RATE))


def sound_span(data, from_frame):
    """First frame with sound from from_frame on and the frame after the
    last, or None for silence."""
    data = data[from_frame * FRAME:]
    head = len(data) - len(data.lstrip(b"\0"))
    if head == len(data):
        return None
    tail = len(data.rstrip(b"\0"))
    return from_frame + head // FRAME, from_frame + (tail + FRAME - 1) // FRAME


# --- Processes we start -----------------------------------------------------


def reap(process, timeout=5):
    """Ends a process we started, by its id, and waits for it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_child(process, deadline_seconds, *watches):
    """Polls the watches until the child ends; returns its rusage."""
    deadline = now() + deadline_seconds
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return usage
        if now() > deadline:
            process.kill()
        time.sleep(POLL_SECONDS / 4)
        for w in watches:
            w.poll()


def client_env(work, extra):
    """The environment of everything that plays to a server in `work`."""
    with open(os.path.join(work, "client.conf"), "w") as f:
        f.write("autospawn = no\n")  # a client never starts a server elsewhere
    env = dict(os.environ, HOME=work, XDG_RUNTIME_DIR=work,
               PULSE_SERVER="unix:" + os.path.join(work, "pulse", "native"),
               PULSE_CLIENTCONFIG=os.path.join(work, "client.conf"), QT_QPA_PLATFORM="xcb",
               **extra)
    # MIRVO chooses its output by the server that answers.
    for name in ("MIRVO_AUDIO_BACKEND", "SDL_AUDIODRIVER", "PULSE_LATENCY_MSEC"):
        env.pop(name, None)
    return env


def wait_for_pactl(env, what):
    for _ in range(100):
        if subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.1)
    raise RuntimeError(f"the {what} server did not answer")


def streams_open(env):
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=env,
                         capture_output=True, text=True).stdout
    return len([line for line in out.splitlines() if line.strip()])


class PulseAudioServer:
    name = "PulseAudio"

    def __init__(self, work):
        self.env = client_env(work, {"PULSE_SINK": SINK})
        subprocess.run(
            ["pulseaudio", "-n", "--daemonize=yes", "--system=false", "--disallow-exit",
             "--exit-idle-time=-1", "--log-level=error",
             "-L", f"module-null-sink sink_name={SINK} format=s16le rate={RATE} "
                   f"channels={CHANNELS}",
             "-L", "module-native-protocol-unix"], env=self.env, check=True)
        self.pids = [int(read_text(os.path.join(work, "pulse", "pid")))]
        wait_for_pactl(self.env, self.name)

    def streams_open(self):
        return streams_open(self.env)

    def stop(self):
        for pid in self.pids:
            end_pid(pid)


def end_pid(pid):
    """Ends a process this run started, by its id, and waits for it to go."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(50):
        if not os.path.exists(f"/proc/{pid}"):
            return
        time.sleep(0.1)


class PipeWireServer:
    """pipewire, wireplumber and pipewire-pulse on a D-Bus session of their
    own, a null sink as the default, the graph held at the file's rate so
    that the monitor hears its bytes unresampled."""
    name = "PipeWire"

    def __init__(self, work):
        self.work = work
        self.processes = []
        self.dbus_pid = None
        dbus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                               "--print-pid=1"], env=dict(os.environ, HOME=work),
                              capture_output=True, text=True, check=True).stdout.split()
        address, self.dbus_pid = dbus[0], int(dbus[1])
        self.env = client_env(work, {"DBUS_SESSION_BUS_ADDRESS": address})
        for program in ("pipewire", "wireplumber", "pipewire-pulse"):
            log = open(os.path.join(work, program + ".log"), "w")
            self.processes.append(subprocess.Popen([program], env=self.env, stdout=log,
                                                   stderr=subprocess.STDOUT))
            log.close()
            time.sleep(0.3)  # each finds the one before it
        self.pids = [p.pid for p in self.processes]
        wait_for_pactl(self.env, self.name)
        subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}",
                        f"format=s16le", f"rate={RATE}", f"channels={CHANNELS}"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-rate", str(RATE)],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        for _ in range(50):
            subprocess.run(["pactl", "set-default-sink", SINK], env=self.env)
            info = subprocess.run(["pactl", "info"], env=self.env, capture_output=True,
                                  text=True).stdout
            if f"Default Sink: {SINK}" in info:
                break
            time.sleep(0.1)
        self.version = re.search(r"Server Name: (.*)", info).group(1)

    def streams_open(self):
        return streams_open(self.env)

    def stop(self):
        for process in reversed(self.processes):
            reap(process)
        if self.dbus_pid:
            end_pid(self.dbus_pid)


def start_display():
    """Xvfb on a free display number; returns (process, ":N")."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True,
                          text=True, timeout=15).stdout


# --- The measurements -------------------------------------------------------


def figures(client, server, client_cpu, seconds, rss_kib, client_wakeups=None):
    """One round's figures, CPU as % of a core: per second of audio while
    playing, per second of the watch at rest (seconds says which)."""
    wakeups = client.wakeups_by_thread() if client else {}
    return {
        "cpu": None if client_cpu is None else client_cpu / seconds * 100,
        "server": server.cpu_seconds() / seconds * 100,
        "wakeups": client_wakeups if client_wakeups is not None else (
            sum(wakeups.values()) if client else None),
        "threads": wakeups,
        # CPU seconds per thread, scaled as "cpu" is.
        "thread_cpu": {n: c / seconds * 100 for n, c in client.cpu_by_thread().items()}
        if client else {},
        "server_wakeups": sum(server.wakeups_by_thread().values()),
        "rss": None if rss_kib is None else rss_kib / 1024,
    }


class Bench:
    def __init__(self, build, work):
        self.build, self.work = build, work
        self.audio_seconds = float(os.environ.get("AUDIO_SECONDS", 20))
        self.idle_seconds = float(os.environ.get("IDLE_SECONDS", 20))
        self.rounds = int(os.environ.get("ROUNDS", 5))
        self.mirvo = os.path.join(build, "bin", "mirvo")
        self.engine = os.path.join(build, "bin", "playback_bench")
        self.results = {}
        self.mirvo_process = self.display_process = self.server = self.recording = None

    def record(self, subject, result):
        self.results.setdefault(subject, []).append(result)
        if isinstance(result, dict):
            shown = "  ".join(f"{k} {v:.3f}" for k, v in result.items()
                              if isinstance(v, (int, float)))
            print(f"    {subject}: {shown}", flush=True)
        else:
            print(f"    {subject}: {result}", flush=True)

    def setup(self):
        self.source = os.path.join(self.work, "noise.raw")
        # Noise: every frame has sound, from the first, so the monitor shows
        # exactly where the file starts and stops.
        size = int(self.audio_seconds * RATE) * FRAME
        noise = os.urandom(size).replace(b"\0", b"\1")
        with open(self.source, "wb") as f:
            f.write(noise)
        # pw-play reads its files through libsndfile: the same bytes as WAV.
        self.wav = os.path.join(self.work, "noise.wav")
        with open(self.wav, "wb") as f:
            f.write(b"RIFF" + (36 + size).to_bytes(4, "little") + b"WAVEfmt " +
                    (16).to_bytes(4, "little") + (1).to_bytes(2, "little") +
                    CHANNELS.to_bytes(2, "little") + RATE.to_bytes(4, "little") +
                    BYTES_PER_SECOND.to_bytes(4, "little") + FRAME.to_bytes(2, "little") +
                    (16).to_bytes(2, "little") + b"data" + size.to_bytes(4, "little") + noise)
        self.display_process, self.display = start_display()
        self.keyboard = Keyboard(self.display)

    def start_server(self, kind):
        folder = os.path.join(self.work, kind.name.lower())
        os.mkdir(folder, 0o700)
        self.server = kind(folder)
        self.env = dict(self.server.env, DISPLAY=self.display)
        self.results = {}

    def cleanup(self):
        if self.recording:
            reap(self.recording.process)
        if self.mirvo_process:
            reap(self.mirvo_process)
        if self.display_process:
            reap(self.display_process)
        if self.server:
            self.server.stop()
            self.server = None

    # The server with nobody connected: what "no cost" looks like.
    def measure_server_alone(self):
        server = Group(self.server.pids)
        server.start()
        poll_until(now() + 5, server)
        server.stop()
        self.record("server alone", figures(None, server, None, server.seconds, None))

    def measure_client(self, subject, command):
        server = Group(self.server.pids)
        server.start()
        process = subprocess.Popen(command, env=self.env, cwd=self.work, stdout=subprocess.DEVNULL)
        client = Watch(process.pid)
        client.start()
        usage = wait_child(process, self.audio_seconds + 30, client, server)
        client.stop()
        server.stop()
        cpu = usage.ru_utime + usage.ru_stime
        switches = (usage.ru_nvcsw + usage.ru_nivcsw) / client.seconds
        self.record(subject, figures(client, server, cpu, self.audio_seconds, client.peak_kib,
                                     switches))

    # The engine alone: playback_bench first times a bare timer, then plays;
    # the play begins when the output's thread appears.
    def measure_engine(self, subject="engine alone", extra=None):
        server = Group(self.server.pids)
        server.start()
        process = subprocess.Popen(
            [self.engine, "cpu", self.source, str(self.audio_seconds)],
            env=dict(self.env, **(extra or {})), cwd=self.work, stdout=subprocess.PIPE,
            text=True)
        client = Watch(process.pid)
        client.start()
        threads = None
        deadline = now() + 2 * self.audio_seconds + 30
        while True:
            pid, status, _ = os.wait4(process.pid, os.WNOHANG)
            if pid:
                process.returncode = os.waitstatus_to_exitcode(status)
                break
            live = read_threads(process.pid)
            if threads is None and live:
                threads = len(live)
            elif threads is not None and len(live) > threads:
                threads = float("inf")  # play started: count from here
                client.start()
                server.start()
            if now() > deadline:
                process.kill()
            time.sleep(0.02)
            client.poll()
            server.poll()
        client.stop()
        server.stop()
        output = process.stdout.read()
        found = re.search(r"cpu per second of audio: ([\d.]+) ms", output)
        # Its own figure covers the play alone; ours, the fallback, a little more.
        cpu = float(found.group(1)) / 1e3 * self.audio_seconds if found else client.cpu_seconds()
        self.record(subject, figures(client, server, cpu, self.audio_seconds, client.peak_kib))

    def point_at(self, window, centre, *then):
        geometry = dict(line.split("=") for line in
                        xdotool(self.env, "getwindowgeometry", "--shell", window).split())
        x = int(int(geometry["WIDTH"]) * centre[0] / DIALOG_SIZE[0])
        y = int(int(geometry["HEIGHT"]) * centre[1] / DIALOG_SIZE[1])
        xdotool(self.env, "mousemove", "--window", window, str(x), str(y), *then)

    def focus_file_box(self, window):
        self.point_at(window, FILE_BOX_CENTRE, "click", "1")

    # Listen and Stop, timed at the monitor: each a function that presses
    # or clicks and returns when it did.
    def time_listen_and_stop(self, listen, stop, between=()):
        # A Listen from rest: the stream before has closed its output. With no
        # reader on its monitor the null sink may sleep for up to 2 s before
        # it mixes a new stream in, so the stream before can end that late.
        deadline = now() + 10
        while self.server.streams_open() and now() < deadline:
            time.sleep(0.05)
        self.recording = recording = Recording(os.path.join(self.work, "monitor.raw"), self.env)
        # A play that fell behind may still be sounding its end.
        quiet = recording.wait_for_silence()
        listened = listen()
        time.sleep(1.0)
        for step in between:
            step()
        time.sleep(0.3)
        stopped = stop()
        time.sleep(0.6)
        data = recording.finish()
        self.recording = None
        span = sound_span(data, recording.frame_at(listened))
        if span is None:
            return None, None, "no sound at the sink after Listen"
        first, end = span
        note = "" if quiet else "the sink was not silent before Listen"
        # A sink that rewinds to mix in a new stream has already handed the
        # monitor its first frames' worth of silence: find which of the file's
        # bytes came first, and count from where the file's first would be.
        skipped = self.read_source_head(BYTES_PER_SECOND).find(
            data[first * FRAME:first * FRAME + 64])
        if skipped < 0:
            skipped, note = 0, "the sound at the sink is not the file's bytes"
        start_ms = (recording.moment(first - skipped / FRAME) - listened) * 1e3
        stop_ms = (recording.moment(end) - stopped) * 1e3
        if len(data) // FRAME - end < RATE // 20:
            stop_ms, note = None, "still sounding at the end of the recording"
        return start_ms, stop_ms, note

    def read_source_head(self, count):
        with open(self.source, "rb") as f:
            return f.read(count)

    def measure_mirvo(self):
        server = Group(self.server.pids)
        self.mirvo_process = subprocess.Popen([self.mirvo], env=self.env, cwd=self.work,
                                              stdout=subprocess.DEVNULL)
        pid = self.mirvo_process.pid
        client = Watch(pid)
        window = xdotool(self.env, "search", "--sync", "--onlyvisible", "--name",
                         "^MIRVO$").split()[0]
        xdotool(self.env, "windowfocus", "--sync", window)
        time.sleep(2)  # the sound system comes up; let it settle

        # At rest: the dialog as it opens, focus on its first button.
        client.start()
        server.start()
        poll_until(now() + self.idle_seconds, client, server)
        client.stop()
        server.stop()
        idle = figures(client, server, client.cpu_seconds(), client.seconds,
                       memory_kib(pid, "VmRSS"))
        idle["streams"] = self.server.streams_open()
        self.record("MIRVO idle", idle)

        # The file's name into its box, then focus back on a button (Listen),
        # so that no caret blinks while it plays.
        self.focus_file_box(window)
        xdotool(self.env, "key", "ctrl+a")
        xdotool(self.env, "type", "--delay", "5", self.source)
        for _ in range(5):  # Stop, Rate, Bits, Channels, Listen
            xdotool(self.env, "key", "shift+Tab")
        time.sleep(0.5)

        client.start()
        server.start()
        pressed = self.keyboard.press("Alt_L", "l")
        poll_until(pressed + self.audio_seconds + 0.5, client, server)
        client.stop()
        server.stop()
        self.record("MIRVO playing", figures(client, server, client.cpu_seconds(),
                                             self.audio_seconds, memory_kib(pid, "VmHWM")))
        time.sleep(0.5)

        keys = self.keyboard.press
        start_ms, stop_ms, note = self.time_listen_and_stop(lambda: keys("Alt_L", "l"),
                                                            lambda: keys("Alt_L", "s"))
        self.record("Alt+L -> first sample ms", start_ms)
        self.record("Alt+S -> silence ms", stop_ms)
        if note:
            print("    (Alt+L/Alt+S: " + note + ")")

        # Space on the focused button: Listen (reached from the file box), then
        # four tabs on to Stop while it plays.
        self.focus_file_box(window)
        for _ in range(5):
            xdotool(self.env, "key", "shift+Tab")
        time.sleep(0.3)
        start_ms, stop_ms, note = self.time_listen_and_stop(
            lambda: keys("space"), lambda: keys("space"), between=[lambda: keys("Tab")] * 4)
        self.record("Space -> first sample ms", start_ms)
        self.record("Space -> silence ms", stop_ms)
        if note:
            print("    (Space: " + note + ")")

        # A click on Listen, then on Stop: the pointer moves before each.
        self.point_at(window, LISTEN_CENTRE)
        time.sleep(0.3)
        start_ms, stop_ms, note = self.time_listen_and_stop(
            self.keyboard.click, self.keyboard.click,
            between=[lambda: self.point_at(window, STOP_CENTRE)])
        self.record("click -> first sample ms", start_ms)
        self.record("click -> silence ms", stop_ms)
        if note:
            print("    (click: " + note + ")")

        time.sleep(2)
        self.record("streams open 2 s after Stop", self.server.streams_open())
        reap(self.mirvo_process)
        self.mirvo_process = None

    def run(self):
        self.setup()
        kinds = {"pulseaudio": PulseAudioServer, "pipewire": PipeWireServer}
        for name in os.environ.get("SERVERS", "pulseaudio,pipewire").split(","):
            try:
                self.start_server(kinds[name.strip()])
            except (OSError, RuntimeError, subprocess.CalledProcessError) as e:
                print(f"\n{name}: the server did not start ({e}); its round is left out")
                self.cleanup_server()
                continue
            try:
                self.run_rounds()
                self.report()
            finally:
                self.cleanup_server()

    def cleanup_server(self):
        if self.server:
            self.server.stop()
            self.server = None

    def run_rounds(self):
        server = self.server
        print(f"\n{getattr(server, 'version', server.name)} (daemons {server.pids}) with a null "
              f"sink, display {self.display}; {self.audio_seconds:g} s of {CHANNELS} x 16-bit x "
              f"{RATE} Hz noise, {self.rounds} rounds", flush=True)
        aplay = lambda: self.measure_client("aplay -D pulse", [
            "aplay", "-D", "pulse", "-q", "-t", "raw", "-f", "S16_LE", "-r", str(RATE),
            "-c", str(CHANNELS), self.source])
        play = lambda: self.measure_client("mirvo play -q", [
            self.mirvo, "play", "-q", "-c", str(CHANNELS), "-b", "16", "-r", str(RATE),
            self.source])
        subjects = [self.measure_mirvo, self.measure_engine, play, aplay,
                    self.measure_server_alone]
        if isinstance(server, PulseAudioServer):
            subjects += [
                lambda: self.measure_client("paplay", [
                    "paplay", "--raw", "--format=s16le", f"--rate={RATE}",
                    f"--channels={CHANNELS}", self.source]),
                # What MIRVO played through before it had an output of its own.
                lambda: self.measure_engine("engine on SDL", {
                    "MIRVO_AUDIO_BACKEND": "sdl", "SDL_AUDIODRIVER": "pulseaudio"}),
            ]
        else:
            subjects += [
                lambda: self.measure_client("pw-play", ["pw-play", self.wav]),
                # libpulse through pipewire-pulse, for comparison.
                lambda: self.measure_engine("engine on pulse", {"MIRVO_AUDIO_BACKEND": "pulse"}),
            ]
        for round_number in range(self.rounds):
            print(f"round {round_number + 1}", flush=True)
            # Each round starts one further along, so that no one always
            # follows the same neighbour.
            shift = round_number % len(subjects)
            for measure in subjects[shift:] + subjects[:shift]:
                measure()

    # --- The report ---------------------------------------------------------

    def median(self, subject, key=None):
        values = [r if key is None else r.get(key) for r in self.results.get(subject, [])]
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None

    def total(self, subject):
        """Client and server CPU together, for a subject that has both."""
        values = [r["cpu"] + r["server"] for r in self.results.get(subject, [])
                  if r.get("cpu") is not None and r.get("server") is not None]
        return statistics.median(values) if values else None

    def report(self):
        def show(value, form="{:.3f}"):
            return "-" if value is None else form.format(value)

        pipewire = isinstance(self.server, PipeWireServer)
        reference = "pw-play" if pipewire else "aplay -D pulse"
        others = ["pw-play", "engine on pulse"] if pipewire else ["paplay", "engine on SDL"]
        rows = ["MIRVO idle", "MIRVO playing", "engine alone", "mirvo play -q",
                "aplay -D pulse"] + others + ["server alone"]
        print(f"\n{self.server.name}: medians of {self.rounds} rounds (CPU in % of one core per "
              f"second of audio; at rest and alone per second of time; server = its daemons)")
        print(f"{'':18}{'client CPU':>12}{'server CPU':>12}{'both':>9}{'wakeups/s':>11}"
              f"{'server wakeups/s':>18}{'RSS MiB':>9}")
        for row in rows:
            print(f"{row:18}{show(self.median(row, 'cpu')):>12}"
                  f"{show(self.median(row, 'server')):>12}"
                  f"{show(self.total(row)):>9}"
                  f"{show(self.median(row, 'wakeups'), '{:.1f}'):>11}"
                  f"{show(self.median(row, 'server_wakeups'), '{:.1f}'):>18}"
                  f"{show(self.median(row, 'rss'), '{:.1f}'):>9}")
        print("\nwakeups/s per thread (medians)")
        for row in rows[:-1]:
            names = sorted({n for r in self.results.get(row, []) for n in r["threads"]})
            per_thread = ", ".join(
                f"{n} {statistics.median(r['threads'].get(n, 0) for r in self.results[row]):.1f}"
                for n in names)
            print(f"  {row}: {per_thread or '-'}")
        print("\nclient CPU % per thread (medians)")
        for row in rows[:-1]:
            names = sorted({n for r in self.results.get(row, []) for n in r["thread_cpu"]})
            per_thread = ", ".join(
                f"{n} {statistics.median(r['thread_cpu'].get(n, 0) for r in self.results[row]):.3f}"
                for n in names)
            print(f"  {row}: {per_thread or '-'}")

        def ratio(a, b):
            return None if a is None or not b else a / b

        def met(ok):
            return "-" if ok is None else ("yes" if ok else "NO")

        idle_server = self.median("MIRVO idle", "server")
        alone = self.median("server alone", "server")
        idle_cost = None if idle_server is None or alone is None else idle_server - alone
        aplay_cpu = self.median("aplay -D pulse", "cpu")
        aplay_server = self.median("aplay -D pulse", "server")
        checks = [
            ("at rest: wakeups/s of MIRVO's threads", self.median("MIRVO idle", "wakeups"),
             "{:.1f}", "0", lambda v: v == 0),
            ("at rest: MIRVO CPU %", self.median("MIRVO idle", "cpu"), "{:.4f}",
             f"< {IDLE_CPU_TARGET}", lambda v: v < IDLE_CPU_TARGET),
            ("at rest: streams open on the server", self.median("MIRVO idle", "streams"), "{:g}",
             "0", lambda v: v == 0),
            ("at rest: server CPU % above the server alone", idle_cost, "{:.4f}",
             f"< {SERVER_NOISE}", lambda v: v < SERVER_NOISE),
        ]
        if pipewire:
            # MIRVO's client and the daemons together, against pw-play's.
            played = self.total("pw-play")
            for row in ("engine alone", "mirvo play -q", "MIRVO playing"):
                checks.append((f"playing: {row}, client + daemons / pw-play's",
                               ratio(self.total(row), played), "{:.2f}", "<= 1.0",
                               lambda v: v <= 1.0))
            checks.append(("playing: engine on pulse, client + daemons / pw-play's",
                           ratio(self.total("engine on pulse"), played), "{:.2f}", "(reference)",
                           lambda v: None))
            # The native player's client alone, against the dialog's.
            checks.append(("playing: dialog, client CPU / pw-play's",
                           ratio(self.median("MIRVO playing", "cpu"),
                                 self.median("pw-play", "cpu")), "{:.2f}", "<= 1.1",
                           lambda v: v <= 1.1))
        else:
            for row in ("engine alone", "mirvo play -q"):
                checks.append((f"playing: {row}, client CPU / aplay's",
                               ratio(self.median(row, "cpu"), aplay_cpu), "{:.2f}", "<= 0.6",
                               lambda v: v <= 0.6))
            checks.append(("playing: dialog, client CPU / aplay's",
                           ratio(self.median("MIRVO playing", "cpu"), aplay_cpu), "{:.2f}",
                           "<= 1.5", lambda v: v <= 1.5))
            for row in ("engine alone", "mirvo play -q", "MIRVO playing"):
                checks.append((f"playing: {row}, server CPU / aplay's",
                               ratio(self.median(row, "server"), aplay_server), "{:.2f}",
                               "<= 0.8", lambda v: v <= 0.8))
            # The lightest player of a file there, against the one of ours
            # that has no play head either.
            for what in ("cpu", "server"):
                checks.append((f"playing: mirvo play -q, {'client' if what == 'cpu' else 'server'}"
                               f" CPU / paplay's",
                               ratio(self.median("mirvo play -q", what),
                                     self.median("paplay", what)),
                               "{:.2f}", "<= 1.2", lambda v: v <= 1.2))
            for what in ("cpu", "server"):
                checks.append((f"playing: engine on SDL, {'client' if what == 'cpu' else 'server'}"
                               f" CPU / aplay's",
                               ratio(self.median("engine on SDL", what),
                                     aplay_cpu if what == "cpu" else aplay_server),
                               "{:.2f}", "(reference)", lambda v: None))
        if pipewire:
            checks.append(("playing: dialog, client CPU / aplay's",
                           ratio(self.median("MIRVO playing", "cpu"), aplay_cpu), "{:.2f}",
                           "<= 1.5", lambda v: v <= 1.5))
        checks += [
            ("playing: MIRVO RSS MiB", self.median("MIRVO playing", "rss"), "{:.1f}",
             "not above today's", lambda v: None),
        ]
        for way in ("click", "Alt+L", "Space"):
            checks.append((f"Listen -> first sample ms, {way}",
                           self.median(f"{way} -> first sample ms"), "{:.1f}",
                           f"<= {LISTEN_TARGET_MS}", lambda v: v <= LISTEN_TARGET_MS))
        for way in ("click", "Alt+S", "Space"):
            checks.append((f"Stop -> silence ms, {way}", self.median(f"{way} -> silence ms"),
                           "{:.1f}", f"<= {STOP_TARGET_MS}", lambda v: v <= STOP_TARGET_MS))
        checks.append(("streams open 2 s after Stop", self.median("streams open 2 s after Stop"),
                       "{:g}", "0 (closed soon after)", lambda v: v == 0))
        print(f"\n{'':56}{'measured':>10}  {'target':<22}met")
        for name, value, form, target, test in checks:
            ok = None if value is None else test(value)
            print(f"{name:56}{show(value, form):>10}  {target:<22}{met(ok)}")
        print("(latencies are timed at the null sink's monitor, about one 5 ms block either way)")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    bench = Bench(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    for program in (bench.mirvo, bench.engine):
        if not os.access(program, os.X_OK):
            print(f"no {program}: build it first", file=sys.stderr)
            return 1
    try:
        bench.run()
    finally:
        bench.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
