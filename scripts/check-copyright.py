#!/usr/bin/env python3
"""Checks the package's copyright file (DEP-5) against what is built into the
program: every package of the lockfile that reaches the built front end at its
locked version, the components compiled in, the word list with its whole
notice, and copyright fields that hold holders only (never licence prose).

usage: check-copyright.py LOCKFILE COPYRIGHT WORD_LIST_COPYRIGHT
"""
import json
import re
import sys


def paragraphs(text):
    """Each paragraph as {field: value}, continuation lines kept with their first space."""
    out = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, key = {}, None
        for line in block.split("\n"):
            if line.startswith(" ") and key:
                fields[key] += "\n" + line
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        out.append(fields)
    return out


def continuation(text):
    """A licence text as the copyright file writes it (see cmake/copyright.cmake)."""
    lines = text.replace("\r", "").rstrip("\n").split("\n")
    return "\n".join(" ." if not l.rstrip() else " " + l.rstrip().replace("\t", " " * 8) for l in lines)


def main(lock_path, copyright_path, words_path):
    lock = json.load(open(lock_path))["packages"]
    text = open(copyright_path).read()
    problems = []

    bundled = {path.split("node_modules/")[-1] + " " + e["version"] for path, e in lock.items()
               if path and not e.get("dev") and not e.get("devOptional")
               and not path.split("node_modules/")[-1].startswith("@types/")}
    listed = set(re.findall(r"^Comment: (\S+ \S+)$", text, re.M))
    for name in ("react", "react-dom", "react-router", "leaflet", "protomaps-leaflet", "pmtiles",
                 "@protomaps/basemaps", "html-to-image", "sonner"):
        if not any(b.startswith(name + " ") for b in bundled):
            problems.append(name + " is not in the lockfile")
    missing, extra = bundled - listed, listed - bundled
    if missing or extra:
        problems.append(f"front-end packages missing {sorted(missing)}, not bundled {sorted(extra)}")
    for needed in ("Niels Lohmann", "License: OFL-1.1", "Files: src/reports/render/fonts/inter*",
                   "Files: ui/node_modules/@fontsource/inter/*"):
        if needed not in text:
            problems.append("no " + needed)

    paras = paragraphs(text)
    # The word list is compiled in, and its notice asks to be in every copy.
    words = [p for p in paras if p.get("Files") == "usr/share/dict/american-english"]
    notice = continuation(open(words_path).read())
    if len(words) != 1:
        problems.append(f"{len(words)} paragraphs for the word list, not 1")
    elif notice not in words[0].get("License", ""):
        problems.append("the word list's paragraph does not hold its copyright file in full")
    elif "Kevin Atkinson" not in words[0].get("Copyright", ""):
        problems.append("the word list's paragraph does not name Kevin Atkinson")

    # A holder is a line of the licence that starts "Copyright" and names one.
    for p in paras:
        if "Copyright" not in p or "License" not in p or "Files" not in p:
            continue
        for holder in p["Copyright"].split("\n"):
            holder = holder.strip()
            if re.match(r"(?i)(holder|notice|and permission)", holder):
                problems.append(f"{p['Files']}: licence prose as a holder: {holder!r}")

    if problems:
        sys.exit("check-copyright: " + "\n  ".join(problems))
    print(f"check-copyright: the copyright file lists the {len(bundled)} bundled front-end packages, "
          "the word list and the fonts")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
