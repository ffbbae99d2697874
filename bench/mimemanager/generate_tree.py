#!/usr/bin/env python3
"""Writes a tree of desktop entries shaped like a large installed system's:
usage: generate_tree.py DIR [COUNT]. Each entry has localised names and
comments, a program that exists (gio lists only those), categories and 2 to
12 MIME types; a mimeapps.list with distribution defaults goes beside them."""
import os
import random
import sys

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
rng = random.Random(2000)
os.makedirs(out, exist_ok=True)

majors = ["text", "image", "audio", "video", "application", "x-scheme-handler"]
types = ["text/plain", "text/html", "image/png", "image/jpeg", "application/pdf", "video/mp4", "audio/mpeg"]
types += [f"{rng.choice(majors)}/x-format-{i}" for i in range(600)]
langs = ["ar", "bg", "ca", "cs", "da", "de", "el", "es", "et", "fi", "fr", "he", "hu", "it", "ja", "ko", "nl",
         "pl", "pt", "pt_BR", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "zh_CN", "zh_TW"]

for i in range(count):
    name = f"Application {i}"
    lines = ["[Desktop Entry]", "Type=Application", f"Name={name}"]
    for lang in rng.sample(langs, rng.randint(0, len(langs))):
        lines.append(f"Name[{lang}]={name} ({lang}) \u00e9\u00f6")
        lines.append(f"Comment[{lang}]=Opens and edits files of many kinds, number {i}")
    lines += [f"Comment=Opens and edits files of many kinds, number {i}", "Exec=true %F",
              f"Icon=app-{i}", "Terminal=false", "Categories=Utility;Viewer;",
              "MimeType=" + ";".join(rng.sample(types, rng.randint(2, 12))) + ";"]
    if i % 50 == 0:
        lines.append("NoDisplay=true")
    lines += ["", "[Desktop Action new-window]", "Name=New Window", f"Exec=true --new-window"]
    with open(os.path.join(out, f"org.example.App{i}.desktop"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")

with open(os.path.join(out, "mimeapps.list"), "w", encoding="utf-8") as f:
    f.write("[Default Applications]\n")
    for j, t in enumerate(types[:300]):
        f.write(f"{t}=org.example.App{(j * 7) % count}.desktop;\n")
