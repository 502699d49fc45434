#!/usr/bin/env python3
"""Writes similarity_cases.json: reference values from difflib for the similarity tests.

Run from this folder with any Python 3 when cases are added; the tests read the JSON only.
"""
import difflib
import json
import random

rng = random.Random(20261215)


def ratio(a, b):
    return difflib.SequenceMatcher(None, a, b).ratio()


def rand_text(alphabet, lo, hi):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(lo, hi)))


pairs = [
    ("", ""), ("", "a"), ("a", ""), ("a", "a"), ("a", "b"),
    ("abcd", "bcde"), ("abcd", "dcba"), ("abxcd", "abcd"), ("qabxcd", "abycdf"),
    ("private Thread currentThread;", "private volatile Thread currentThread;"),
    ("aaaa", "aa"), ("aa", "aaaa"), ("abab", "baba"), ("abcabc", "cbacba"),
    ("kart", "mario kart super circuit"), ("kart", "super mario kart"),
    ("metroid zero mission", "zero mission"), ("zero mission trial", "zero mission"),
    ("super mario world", "super mario world u"),
    ("Pokémon", "Pokemon"), ("pokémon rouge", "pokemon red"), ("Ärger", "arger"),
    ("日本語のゲーム", "日本のゲーム"), ("😀😀a", "a😀"), ("𝔘𝔫𝔦𝔠𝔬𝔡𝔢", "unicode 𝔫𝔦"),
    ("e\u0301", "é"), ("tab\tand\nnewline", "tab and newline"),
    # ties between blocks of equal length: earliest in a, then earliest in b
    ("abcXdefYabc", "defabc"), ("xyzxyz", "zyxxyz"), ("aXbXc", "cXbXa"),
]
# b of 200 or more code points: popular characters do not start blocks
long_b = "a" * 150 + "b" + "a" * 100
pairs += [
    ("a" * 10, long_b), ("ab" + "a" * 5, long_b), ("b", long_b), (long_b, "a" * 10),
    ("x" * 3 + "a" * 5, "a" * 199), ("x" * 3 + "a" * 5, "a" * 200),
    ("x" * 3 + "a" * 5, "a" * 201 + "x"),
    ("the quick brown fox", ("the quick brown fox jumps over the lazy dog " * 6).strip()),
    ("é" * 40 + "ü", "é" * 250 + "ü" * 3),
    ("ab" * 120, "ba" * 110), ("abc" * 80 + "zz", "ab" * 100 + "zzc"),
]
for alphabet, lo, hi in [("ab", 0, 12), ("abc", 5, 40), ("abcdef ", 10, 80),
                         ("ab", 190, 260), ("abcd", 195, 420), ("aé😀 x", 150, 320),
                         ("abcdefghij klmnop", 180, 300)]:
    for _ in range(25):
        a = rand_text(alphabet, lo, hi)
        b = rand_text(alphabet, lo, hi)
        pairs.append((a, b))
        if rng.random() < 0.5:  # a shares a long stretch with b
            k = rng.randint(0, len(b))
            pairs.append((b[:k] + rand_text(alphabet, 0, 5) + b[k:], b))

queries = []
lists = {}  # longer candidate lists, stored once and named by the queries


def query(word, possibilities, n=3, cutoff=0.6, list_name=None):
    entry = {"word": word, "n": n, "cutoff": cutoff,
             "expected": difflib.get_close_matches(word, possibilities, n, cutoff)}
    if list_name:
        lists[list_name] = possibilities
        entry["list"] = list_name
    else:
        entry["possibilities"] = possibilities
    queries.append(entry)


query("appel", ["ape", "apple", "peach", "puppy"])
query("wheel", ["while", "wheel", "whale", "wheat", "weel", "wheel"], n=10)
query("kart", ["mario kart super circuit", "super mario kart"])
query("kart", ["mario kart super circuit", "super mario kart"], cutoff=0.3)
query("zero mission", ["metroid zero mission", "zero mission trial"], n=1)
# equal ratios: the larger text by code point comes first
query("abcd", ["abce", "abcf", "zbcd", "abcé", "abc😀", "Abcd"], n=10, cutoff=0.0)
query("abcd", ["abce", "abcf", "zbcd", "abcé", "abc😀", "Abcd"], n=2, cutoff=0.7)
query("", ["", "a", ""], n=5, cutoff=0.0)
query("", ["a", "b"], n=5, cutoff=0.0)
query("same", ["same", "same", "sane"], n=2, cutoff=1.0)
query("x", [], n=1)
query(long_b, ["a" * 10, "ab", "b" * 3, long_b, "a" * 250], n=5, cutoff=0.0)
words = ["super", "mario", "world", "kart", "zelda", "link", "past", "donkey", "kong", "country",
         "pokémon", "rouge", "bleu", "final", "fantasy", "ii", "iii", "legend", "of", "the"]
listing = [" ".join(rng.choice(words) for _ in range(rng.randint(1, 5))) for _ in range(400)]
for word in ["super mario world", "zelda link past", "pokemon bleu", "final fantasy 3", "kong"]:
    for n, cutoff in [(1, 0.6), (3, 0.6), (5, 0.4), (50, 0.0)]:
        query(word, listing, n, cutoff, "titles")

# many lengths and scripts, so that every shortcut before the full ratio gets exercised
mixed = [rand_text("ab é😀xy", 0, 60) for _ in range(300)] + ["ab", "ab", "ba", "é😀", ""]
for word in ["ab ab", "é😀 x", "xyxyxyxy abab", rand_text("ab é😀xy", 30, 50), rand_text("ab", 200, 230),
             rand_text("ab é😀xy", 200, 260), ""]:
    for n, cutoff in [(1, 0.0), (1, 0.6), (3, 0.3), (7, 0.5), (1000, 0.2), (1000, 0.9)]:
        query(word, mixed, n, cutoff, "mixed")

with open("similarity_cases.json", "w", encoding="utf-8") as out:
    json.dump({"ratios": [[a, b, ratio(a, b)] for a, b in pairs], "lists": lists,
               "close_matches": queries},
              out, ensure_ascii=True, indent=0)
    out.write("\n")
print(len(pairs), "pairs,", len(queries), "queries")
