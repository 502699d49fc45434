#!/usr/bin/env python3
"""Reference timing for the close-match benchmark.

Generates the same 30,000 game-like names as bench/similarity_bench.cpp (same generator, same
seed), runs difflib.get_close_matches for the same queries and prints the time of each. Given
the path of the built benchmark (bench_similarity), it also runs that, checks that both
return identical answers and prints the speed-up. Times are CPU times of one query (best of three for difflib), which stay comparable
on a busy machine:

    python3 bench/similarity_reference.py build-bench/bench/bench_similarity
"""
import difflib
import json
import subprocess
import sys
import time

MASK = (1 << 64) - 1

FRANCHISES = [
    "Super Mario", "Legend of Zelda, The", "Donkey Kong", "Metroid", "Final Fantasy",
    "Pok\u00e9mon", "Sonic the Hedgehog", "Mega Man", "Castlevania", "Street Fighter", "Kirby",
    "Star Fox", "F-Zero", "Contra", "Dragon Quest", "Bomberman", "Tetris", "Pac-Man",
    "Mortal Kombat", "Tales of Phantasia", "Fire Emblem", "Chrono Trigger", "Ninja Gaiden",
    "Double Dragon", "Wario", "Yoshi", "Earthworm Jim", "Spider-Man", "Madden NFL",
    "FIFA Soccer", "NBA Jam", "Tony Hawk's Pro Skater", "Harvest Moon", "Shin Megami Tensei",
    "Gradius", "R-Type", "Bubble Bobble", "Adventure Island", "Lufia",
    "\u30c9\u30e9\u30b4\u30f3\u30af\u30a8\u30b9\u30c8",
]
NUMERALS = ["", "", "", "2", "3", "4", "II", "III", "64", "DS", "Advance"]
WORDS = [
    "World", "Land", "Kart", "Quest", "Adventure", "Legends", "Racing", "Party", "Tournament",
    "Saga", "Chronicles", "Revenge", "Returns", "Deluxe", "Origins", "Heroes", "Island",
    "Galaxy", "Mission", "Dream", "Shadow", "Crystal", "Empire", "Kingdom", "Battle", "Arena",
    "Turbo", "Championship", "Edition", "Zero", "Fusion", "Superstar", "Tactics", "Collection",
    "Mana", "Evermore", "Ruby", "Sapphire", "Minish Cap", "Link to the Past",
]
REGIONS = ["USA", "Europe", "Japan", "World", "USA, Europe", "France", "Germany", "Spain",
           "Italy", "Korea", "Brazil", "Japan, USA"]
EXTRAS = ["", "", "", "", " (Rev 1)", " (Rev 2)", " (Beta)", " (Proto)", " (Demo)",
          " (En,Fr,De)", " (Virtual Console)", " (Sample)"]

COUNT = 30000
SEED = 0x4C554D45545241  # fixed, so both programs build the same listing

# (word, n, cutoff): as the box-art matcher (n 1, cutoff 0.6) and the art search (10, 0.4) ask
QUERIES = [
    ("Super Mario Kart - Superstar Racing (U) [!]", 1, 0.6),
    ("kart", 1, 0.6),
    ("Pokemon Crystal Version", 10, 0.4),
]


class Rng:
    def __init__(self, seed):
        self.state = seed & MASK

    def pick(self, items):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return items[(self.state >> 33) % len(items)]


def names():
    rng = Rng(SEED)
    out = []
    for _ in range(COUNT):
        name = rng.pick(FRANCHISES)
        numeral = rng.pick(NUMERALS)
        if numeral:
            name += " " + numeral
        if rng.pick([0, 1, 1]):
            name += " - " + rng.pick(WORDS)
            if rng.pick([0, 0, 1]):
                name += " " + rng.pick(WORDS)
        name += " (" + rng.pick(REGIONS) + ")" + rng.pick(EXTRAS)
        out.append(name)
    return out


def main():
    listing = names()
    reference = []
    for word, n, cutoff in QUERIES:
        best = None
        for _ in range(3):
            start = time.process_time()
            answer = difflib.get_close_matches(word, listing, n, cutoff)
            elapsed = time.process_time() - start
            best = elapsed if best is None else min(best, elapsed)
        reference.append((word, answer, best))
        print(f"difflib  {best * 1e3:9.3f} ms  {word!r} -> {answer}")
    if len(sys.argv) < 2:
        return 0

    run = subprocess.run([sys.argv[1], "--benchmark_format=json"], capture_output=True,
                         text=True, check=True)
    results = [b for b in json.loads(run.stdout)["benchmarks"]
               if b["name"].startswith("close_match/")]
    same = True
    for (word, answer, seconds), result in zip(reference, results):
        ours_ms = result["cpu_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[result["time_unit"]]
        ours = json.loads(result["label"])
        same = same and ours == answer
        print(f"lumetra  {ours_ms:9.3f} ms  {word!r} -> {ours}  "
              f"{'same' if ours == answer else 'DIFFERENT'}, {seconds * 1e3 / ours_ms:.0f}x faster")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
