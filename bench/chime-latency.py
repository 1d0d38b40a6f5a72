#!/usr/bin/env python3
"""The time from asking for a chime to its first sample on the sound server's output.

    bench/chime-latency.py <player command...> [--chimes N] [--gap SECONDS]

Starts a PulseAudio server of its own (one null sink, mono at the chime's rate) on a private
socket, records the sink's monitor with parec in small blocks, each stamped with the monotonic
time it arrived, and runs the player command with the server's address as its last argument
(e.g. build/bench/vk_bench_chime_latency build/src/app/vembakrolt-chime).
It writes "play" to the player N times, a gap apart, stamping each request. A sample's time is its
block's arrival less the samples after it in that block; a chime's latency is the time of its
first sample above the threshold less the time it was asked for. Prints every latency, then the
median and the worst, in milliseconds. Run by hand; nothing in CI runs it.
"""
import bisect
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
THRESHOLD = 200
BLOCK_MS = 5


def main():
    args = sys.argv[1:]
    chimes, gap = 20, 1.5
    if "--chimes" in args:
        i = args.index("--chimes")
        chimes = int(args[i + 1])
        del args[i:i + 2]
    if "--gap" in args:
        i = args.index("--gap")
        gap = float(args[i + 1])
        del args[i:i + 2]
    if not args or not shutil.which("pulseaudio") or not shutil.which("parec"):
        sys.exit(__doc__)
    work = tempfile.mkdtemp()
    socket = os.path.join(work, "pulse-socket")
    address = "unix:" + socket
    env = dict(os.environ, PULSE_SERVER=address, HOME=work, XDG_RUNTIME_DIR=work)
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "--use-pid-file=no", "--log-level=0",
         f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1",
         f"--load=module-null-sink sink_name=vk_bench rate={RATE} channels=1"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    recorder = subprocess.Popen(
        ["parec", "-d", "vk_bench.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
         "--channels=1", f"--latency-msec={BLOCK_MS}"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
    blocks = []  # (arrival, bytes so far after this block)

    def read():
        total = 0
        data = bytearray()
        while True:
            chunk = recorder.stdout.read(4096)
            if not chunk:
                break
            now = time.monotonic()
            data.extend(chunk)
            total += len(chunk)
            blocks.append((now, total))
        read.data = data

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(6)  # a null sink's monitor misses what plays in its first seconds
    player = subprocess.Popen(args + [address], env=env, stdin=subprocess.PIPE)
    time.sleep(1)
    asked = []
    for _ in range(chimes):
        asked.append(time.monotonic())
        player.stdin.write(b"play\n")
        player.stdin.flush()
        time.sleep(gap)
    player.stdin.close()
    player.wait()
    time.sleep(0.5)
    recorder.terminate()
    reader.join()
    server.terminate()
    server.wait()
    shutil.rmtree(work, ignore_errors=True)

    data = read.data
    samples = memoryview(bytes(data[: len(data) - len(data) % 2])).cast("h")

    totals = [total for _, total in blocks]

    def time_of(index):
        byte = index * 2
        block = bisect.bisect_right(totals, byte)
        if block >= len(blocks):
            return None
        arrival, total = blocks[block]
        return arrival - (total - byte) / 2 / RATE

    latencies = []
    index = 0
    for start in asked:
        # The first loud sample recorded after the request.
        while index < len(samples):
            if abs(samples[index]) > THRESHOLD:
                t = time_of(index)
                if t is not None and t >= start - 0.002:
                    break
            index += 1
        if index >= len(samples):
            latencies.append(None)
            continue
        latencies.append((time_of(index) - start) * 1000)
        index += int(RATE * 0.5)  # past this chime
    heard = [l for l in latencies if l is not None]
    for n, l in enumerate(latencies, 1):
        print(f"chime {n}: " + ("not heard" if l is None else f"{l:.1f} ms"))
    if heard:
        print(f"median {statistics.median(heard):.1f} ms, worst {max(heard):.1f} ms, "
              f"heard {len(heard)} of {len(latencies)}")


if __name__ == "__main__":
    main()
