#!/usr/bin/env python3
"""tamrisk-host on a terminal says how far the playing has got from the
start, while the input is still arriving; off a terminal it says nothing of
the kind.

    host_progress.py WINE_RUN TAMRISK_HOST_EXE
"""
import math
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import wave

run, exe = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
tone = os.path.join(work, "tone.wav")
with wave.open(tone, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 1000 * n / 48000)))
                           for n in range(10 * 48000)))
data = open(tone, "rb").read()
failures = []


def plain(shown):
    """What the terminal shows, without Wine's console escapes and spaces."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).decode("utf-8", "replace")
    return re.sub(r"\s", "", text)


def read_until(fd, shown, pattern, idle_limit=120):
    """Reads the terminal until the pattern shows (a hang guard of two
    idle minutes, not a time limit on the program)."""
    idle = 0
    while not re.search(pattern, plain(shown)):
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            idle += 1
            if idle >= idle_limit:
                return shown, False
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            return shown, bool(re.search(pattern, plain(shown)))
        idle = 0
        shown += chunk
    return shown, True


# A WAV stream on standard input: half of it first.
inp_r, inp_w = os.pipe()
pid, fd = pty.fork()
if pid == 0:
    os.dup2(inp_r, 0)
    os.close(inp_w)
    os.execvp("bash", ["bash", run, exe, "--no-dialog", "--offline", "-"])
os.close(inp_r)
os.write(inp_w, data[: len(data) // 2])
shown, seen = read_until(fd, b"", r"playing:[1-9][0-9.]*of10\.0s")
if not seen:
    failures.append("no progress while half the input was still to come")
if "blocksprocessed" in plain(shown):
    failures.append("the summary came before the rest of the input")
os.write(inp_w, data[len(data) // 2:])
os.close(inp_w)
shown, _ = read_until(fd, shown, r"unloadedcleanly")
_, status = os.waitpid(pid, 0)
code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
if code != 0:
    failures.append(f"exit code {code} on the terminal")
if "playing:10.0of10.0s(100%)" not in plain(shown):
    failures.append("the progress did not reach the end of the input")

# Not a terminal: standard error carries no progress.
done = subprocess.run(["bash", run, exe, "--no-dialog", "--offline", tone], capture_output=True, timeout=300)
if done.returncode != 0:
    failures.append(f"exit code {done.returncode} off the terminal")
if b"playing:" in done.stderr:
    failures.append("progress written to standard error that is not a terminal")

for f in failures:
    print(f)
if failures:
    print("--- the terminal showed:")
    print(plain(shown))
    print("--- standard error off the terminal:")
    print(done.stderr.decode("utf-8", "replace"))
os.remove(tone)
os.rmdir(work)
sys.exit(1 if failures else 0)
