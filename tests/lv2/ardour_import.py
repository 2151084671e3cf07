#!/usr/bin/env python3
"""Imports an audio file into an Ardour 7 session that is not open.

Ardour's headless tools have no import (the Lua call for it belongs to the
editor's window), so this does what Ardour's import does with the session:
the file, already in the session's native format (32-bit float WAV at the
session's rate, one file per channel), is copied into the session's
interchange/<session>/audiofiles/, a source is entered for it, a whole-file
region over that source, and a region of the whole file at 0 on the only
track's playlist, with the session range around it. The region's fades are
switched off: Ardour's default 64-sample fades would change the first and
last samples.

Usage: ardour_import.py SESSION_DIR NAME FILE SAMPLES [FILE...]
(one FILE per channel of the track, each SAMPLES long).
"""
import os
import shutil
import sys
import xml.etree.ElementTree as ET

# Ardour 7 counts positions in superclock ticks of 1/282240000 s.
SUPERCLOCK_RATE = 282240000


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    session_dir, name, samples = sys.argv[1], sys.argv[2], int(sys.argv[4])
    files = [sys.argv[3]] + sys.argv[5:]
    path = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    rate = int(root.get("sample-rate"))
    length = samples * SUPERCLOCK_RATE // rate
    if length * rate != samples * SUPERCLOCK_RATE:
        sys.exit("the length is not a whole number of superclock ticks")

    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id - 1)

    playlists = [p for p in root.find("Playlists") if p.get("type") == "audio"]
    if len(playlists) != 1:
        sys.exit("the session has %d audio playlists, not one" % len(playlists))
    playlist = playlists[0]

    # Ardour names the folder after the session's (legalised) name.
    folders = os.listdir(os.path.join(session_dir, "interchange"))
    if len(folders) != 1:
        sys.exit("the session has %d interchange folders, not one" % len(folders))
    audiofiles = os.path.join(session_dir, "interchange", folders[0], "audiofiles")
    sources = root.find("Sources")
    source_ids = []
    for channel, f in enumerate(files):
        base = os.path.basename(f)
        shutil.copyfile(f, os.path.join(audiofiles, base))
        sid = new_id()
        source_ids.append(sid)
        ET.SubElement(sources, "Source", {
            "name": base, "type": "audio", "flags": "", "id": sid, "channel": "0",
            "origin": os.path.abspath(f), "natural-position": "a0", "gain": "1"})

    def region(whole_file):
        attrs = {
            "name": os.path.splitext(os.path.basename(files[0]))[0] + ("" if whole_file else ".1"),
            "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
            "automatic": "1" if whole_file else "0", "whole-file": "1" if whole_file else "0",
            "import": "1", "external": "0", "sync-marked": "0", "left-of-split": "0", "right-of-split": "0",
            "hidden": "0", "position-locked": "0", "valid-transients": "0",
            "start": "a0", "length": "a%d@a0" % length, "sync-position": "a0",
            "ancestral-start": "a0", "ancestral-length": "a0@a0", "stretch": "1", "shift": "1",
            "layering-index": "0", "tags": "", "contents": "0", "envelope-active": "0",
            "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0", "fade-out-active": "0",
            "scale-amplitude": "1", "id": new_id(), "type": "audio", "first-edit": "nothing",
            "channels": str(len(files))}
        for channel, sid in enumerate(source_ids):
            attrs["source-%d" % channel] = sid
            attrs["master-source-%d" % channel] = sid
        return attrs

    ET.SubElement(root.find("Regions"), "Region", region(True))
    ET.SubElement(playlist, "Region", region(False))

    locations = root.find("Locations")
    for loc in list(locations):
        if "IsSessionRange" in loc.get("flags", ""):
            locations.remove(loc)
    ET.SubElement(locations, "Location", {
        "id": new_id(), "name": "session", "start": "a0", "end": "a%d" % length,
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})

    root.set("id-counter", str(next_id))
    tree.write(path, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    main()
