#!/usr/bin/env python3
"""Writes a data directory with a large library for the HTTP benchmarks.

    bench/make_state_data.py APPDATA [GAMES]

Creates APPDATA/Lumetra/library.json with GAMES ROM records (20,000 by default) spread over
a few systems, and config.json with per-game play time, play counts and last-played maps for
every game and custom names for one in ten, as a library used for years would have.
"""
import json
import os
import sys

SYSTEMS = ["snes", "nes", "gba", "n64", "genesis", "psx", "gb", "gbc"]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = os.path.join(sys.argv[1], "Lumetra")
    games_wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(os.path.join(root, "cache", "boxart"), exist_ok=True)
    games, config = [], {"onboarded": True, "rom_folders": ["/srv/roms"], "playtime": {},
                         "play_count": {}, "last_played": {}, "game_custom": {}}
    for i in range(games_wanted):
        system = SYSTEMS[i % len(SYSTEMS)]
        gid = "%s-%012x" % (system, i * 2654435761 % (1 << 48))
        name = "Adventure of the Long Title Number %d (USA) (Rev 1)" % i
        games.append({"id": gid, "system": system, "title": "Adventure of the Long Title Number %d" % i,
                      "rom_name": name, "file": "/srv/roms/%s/%s.rom" % (system, name),
                      "size": 1048576 + i, "boxart": ""})
        config["playtime"][gid] = 3600 + i
        config["play_count"][gid] = i % 17
        config["last_played"][gid] = 1700000000 + i
        if i % 10 == 0:
            config["game_custom"][gid] = {"name": "Caf\u00e9 Game %d" % i}
    systems = [{"id": s, "count": sum(1 for g in games if g["system"] == s)} for s in SYSTEMS]
    with open(os.path.join(root, "library.json"), "w") as out:
        json.dump({"systems": systems, "games": games}, out, indent=2)
    with open(os.path.join(root, "config.json"), "w") as out:
        json.dump(config, out, indent=2)


if __name__ == "__main__":
    main()
