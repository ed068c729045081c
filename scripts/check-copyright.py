#!/usr/bin/env python3
"""Checks the package's copyright file (machine-readable, DEP-5) against what
is built into the program: its form (the header, fields and continuation
lines, one field of a name per paragraph, a copyright and a licence with its
text for every Files paragraph, holders that are not licence prose), the
components compiled in (Boost, date, nlohmann-json, the report fonts, the word
list with its whole notice), every package of the lockfile that reaches the
built front end at its locked version, and every file of the built front end:
each source it was made from (ui/dist/.bundle-sources.json, written by the
front end's build) is the project's own or has a paragraph.

usage: check-copyright.py LOCKFILE COPYRIGHT WORD_LIST_COPYRIGHT [UI_DIST]
"""
import json
import os
import re
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIELD = re.compile(r"^([!-9;-~][!-9;-~]*):(.*)$")
# Words of a licence's text, never of a holder's name.
PROSE = re.compile(r"(?i)^(holder|notice|and permission)|\b(permission|hereby|granted|warrant\w*|"
                   r"provided|licen[cs]e[ds]?|conditions|notice|the software)\b")


def paragraphs(text, problems):
    """Each paragraph as (first line number, {field: value}), a value's
    continuation lines kept after a newline with their first space."""
    out = []
    fields, key, start = None, None, 0
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip():
            if fields is not None:
                out.append((start, fields))
            fields, key = None, None
            continue
        if fields is None:
            fields, start = {}, number
        if line[0] in " \t":
            if key is None:
                problems.append(f"line {number}: a continuation line with no field before it")
            else:
                fields[key] += "\n" + line
            continue
        m = FIELD.match(line)
        if not m:
            problems.append(f"line {number}: neither a field nor a continuation line: {line[:60]!r}")
            key = None
            continue
        key = m.group(1)
        if key in fields:
            problems.append(f"line {number}: a second {key} field in the paragraph of line {start} "
                            "(two paragraphs run together?)")
        fields[key] = m.group(2).strip()
    if fields is not None:
        out.append((start, fields))
    return out


def continuation(text):
    """A licence text as the copyright file writes it (see cmake/copyright.cmake)."""
    lines = text.replace("\r", "").rstrip("\n").split("\n")
    return "\n".join(" ." if not l.rstrip() else " " + l.rstrip().replace("\t", " " * 8) for l in lines)


def first_line(value):
    return value.split("\n", 1)[0].strip()


def body(value):
    return "\n".join(l for l in value.split("\n")[1:] if l.strip() not in ("", "."))


def check_form(paras, problems):
    if not paras or paras[0][1].get("Format", "").rstrip("/") != FORMAT.rstrip("/"):
        problems.append(f"the first paragraph is not the header (Format: {FORMAT})")
    standalone = {first_line(f["License"]) for _, f in paras if "License" in f and "Files" not in f
                  and "Format" not in f and body(f["License"])}
    for line, f in paras[1:]:
        if "Format" in f:
            problems.append(f"line {line}: a second header paragraph")
            continue
        if "Files" not in f:
            if "License" not in f:
                problems.append(f"line {line}: a paragraph with neither Files nor License")
            elif not first_line(f["License"]) or not body(f["License"]):
                problems.append(f"line {line}: a stand-alone License paragraph needs a name and its text")
            continue
        where = f"line {line} (Files: {first_line(f['Files']) or '?'})"
        if not f["Files"].strip():
            problems.append(f"{where}: an empty Files field")
        if not f.get("Copyright", "").strip():
            problems.append(f"{where}: no copyright holder")
        licence = f.get("License", "")
        if not first_line(licence):
            problems.append(f"{where}: an empty License field")
        elif not body(licence) and first_line(licence) not in standalone:
            problems.append(f"{where}: the licence {first_line(licence)} has no text here or in a paragraph of its own")
        for holder in f.get("Copyright", "").split("\n"):
            holder = holder.strip()
            if holder and PROSE.search(holder):
                problems.append(f"{where}: licence prose as a holder: {holder!r}")


def check_components(files, problems):
    """The paragraphs of what is compiled in, each naming who holds it."""
    needed = {"*": None, "usr/include/nlohmann/*": "Niels Lohmann", "usr/include/date/*": "Howard Hinnant",
              "usr/include/boost/*": "Boost"}
    fonts = os.path.join(ROOT, "src/reports/render/fonts")
    for name in sorted(os.listdir(fonts)) if os.path.isdir(fonts) else []:
        if name.startswith("LICENSE-"):
            needed["src/reports/render/fonts/" + re.sub(r"^LICENSE-|\.txt$", "", name) + "*"] = None
    for pattern, holder in needed.items():
        f = files.get(pattern)
        if f is None:
            problems.append(f"no paragraph for {pattern}")
        elif holder and holder not in f.get("Copyright", ""):
            problems.append(f"the paragraph for {pattern} does not name {holder}")
    for pattern, f in files.items():
        if pattern.startswith("src/reports/render/fonts/") and first_line(f.get("License", "")) != "OFL-1.1":
            problems.append(f"{pattern}: the report fonts are under OFL-1.1")


def check_words(files, words_path, problems):
    # The word list is compiled in, and its notice asks to be in every copy.
    f = files.get("usr/share/dict/american-english")
    if f is None:
        problems.append("no paragraph for the word list (usr/share/dict/american-english)")
    elif continuation(open(words_path).read()) not in f.get("License", ""):
        problems.append("the word list's paragraph does not hold its copyright file in full")
    elif "Kevin Atkinson" not in f.get("Copyright", ""):
        problems.append("the word list's paragraph does not name Kevin Atkinson")


def check_lockfile(lock_path, text, files, problems):
    lock = json.load(open(lock_path))["packages"]
    bundled = {path.split("node_modules/")[-1] + " " + e["version"] for path, e in lock.items()
               if path and not e.get("dev") and not e.get("devOptional")
               and not path.split("node_modules/")[-1].startswith("@types/")}
    listed = set(re.findall(r"^Comment: (\S+ \S+)$", text, re.M))
    for name in ("react", "react-dom", "react-router", "leaflet", "protomaps-leaflet", "pmtiles",
                 "@protomaps/basemaps", "html-to-image", "sonner", "@fontsource/inter"):
        if not any(b.startswith(name + " ") for b in bundled):
            problems.append(name + " is not in the lockfile")
    missing, extra = bundled - listed, listed - bundled
    if missing or extra:
        problems.append(f"front-end packages missing {sorted(missing)}, not bundled {sorted(extra)}")
    for path, e in lock.items():
        name = path.split("node_modules/")[-1]
        if path and not e.get("dev") and not e.get("devOptional") and not name.startswith("@types/"):
            if f"ui/{path}/*" not in files:
                problems.append(f"no Files paragraph for ui/{path}/*")
    return len(bundled)


def package_of(source):
    """ui/node_modules/<package> (a nested one kept whole) of a bundled source."""
    parts = source.split("/")
    last = len(parts) - 1 - parts[::-1].index("node_modules")
    size = 2 if parts[last + 1].startswith("@") else 1
    return "ui/" + "/".join(parts[:last + 1 + size])


def check_bundle(dist, files, problems):
    listing = os.path.join(dist, ".bundle-sources.json")
    if not os.path.isfile(listing):
        problems.append(f"{listing} is missing: build the front end (scripts/build-ui.sh)")
        return
    sources = json.load(open(listing))
    public = os.path.join(os.path.dirname(os.path.abspath(dist)), "public")
    for folder, dirs, names in os.walk(dist):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            if name.startswith("."):
                continue
            rel = os.path.relpath(os.path.join(folder, name), dist)
            if rel in sources:
                continue
            # Copied as they are from ui/public: the project's own.
            if not os.path.isfile(os.path.join(public, rel)):
                problems.append(f"ui/dist/{rel}: not in the front end's list of sources")
    for built, made_of in sorted(sources.items()):
        for source in made_of:
            if source.startswith("virtual:"):
                tool = source[len("virtual:"):].split("/")[0]
                if tool not in ("vite", "rolldown"):
                    problems.append(f"ui/dist/{built}: made from {source}, which no paragraph covers")
                    continue
                package = "ui/node_modules/" + tool
            elif "node_modules/" in source:
                package = package_of(source)
            else:
                continue  # the project's own (Files: *)
            if package + "/*" not in files:
                problems.append(f"ui/dist/{built}: made from {source}, and no paragraph covers {package}/*")


def main(lock_path, copyright_path, words_path, dist=None):
    text = open(copyright_path).read()
    problems = []
    paras = paragraphs(text, problems)
    check_form(paras, problems)
    files = {}
    for _, f in paras:
        for pattern in f.get("Files", "").split():
            files[pattern] = f
    check_components(files, problems)
    check_words(files, words_path, problems)
    count = check_lockfile(lock_path, text, files, problems)
    if dist:
        check_bundle(dist, files, problems)
    if problems:
        sys.exit("check-copyright: " + "\n  ".join(problems))
    print(f"check-copyright: the copyright file lists the {count} bundled front-end packages, "
          "the bundler's helpers, the word list and the fonts")


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    main(*sys.argv[1:])
